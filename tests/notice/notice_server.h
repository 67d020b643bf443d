#pragma once

// A local stand-in for the maker's host: serves a notice page and a status picture that
// the test sets, records the notice requests it saw, holds the page back until the test
// releases it, and offers a body that stalls half-way.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marlowen::testing {

class NoticeServer {
 public:
  NoticeServer() {
    server_.Get("/notice.htm", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      response.status = status_;
      response.set_content(page_, "text/html; charset=utf-8");
    });
    server_.Get("/webimg/10_online.gif", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      response.set_content(picture_, "image/gif");
    });
    // The notice page, answered only once the test releases it (or after five seconds).
    server_.Get("/held.htm", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      heldRequested_ = true;
      released_.wait_for(lock, std::chrono::seconds(5), [this] { return release_ || stopping_; });
      heldAnswered_ = true;
      response.set_content(page_, "text/html; charset=utf-8");
    });
    // Half a body, then silence until the server stops.
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          20, "text/plain", [this](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) sink.write("0123456789", 10);
            std::unique_lock lock(mutex_);
            stopped_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
            return false;
          });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be lost, and the destructor would wait for good.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~NoticeServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  void SetPage(const std::string& utf8Page, int status = 200) {
    std::lock_guard lock(mutex_);
    page_ = utf8Page;
    status_ = status;
  }
  // The messaging service's status picture, served on the same host.
  void SetPicture(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    picture_ = bytes;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& path = "/notice.htm") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  bool HeldRequested() {
    std::lock_guard lock(mutex_);
    return heldRequested_;
  }
  bool HeldAnswered() {
    std::lock_guard lock(mutex_);
    return heldAnswered_;
  }
  std::vector<httplib::Request> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::condition_variable released_;
  bool release_ = false, heldRequested_ = false, heldAnswered_ = false;
  std::string page_;
  std::string picture_;
  int status_ = 200;
  std::vector<httplib::Request> requests_;
};

}  // namespace marlowen::testing
