/*
 * Runs two kinds of loopback server for the web tests: one on bare sockets that sends exactly the
 * bytes a reply function writes, and one on httplib with fixed routes. In the first, an accepting
 * thread gives each connection a thread of its own, which reads one request, records it, replies
 * and closes. mutex_ guards the open sockets and recorded requests those threads share with the
 * test. Both destructors end and join their threads.
 */
#include "web/test_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>

#include <httplib.h>

#include "support/loopback_listener.h"

namespace marlowen::testing {

namespace {

std::size_t ContentLength(const std::string& head) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of "\r\ncontent-length:"; lowering the case moves nothing, so an offset found
  // in the copy fits the original.
  return std::strtoul(head.c_str() + at + 17, nullptr, 10);
}

}  // namespace

RawServer::RawServer(Reply reply) : reply_(std::move(reply)) {
  listener_ = test::ListenOnLoopback(port_);
  if (::pipe(stopPipe_) != 0) std::abort();
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters: once the acceptor is joined, no new connection can appear, and shutting the
// open sockets down then wakes threads blocked in recv. The joins come after the lock is released,
// since Serve needs it to finish.
RawServer::~RawServer() {
  const char stop = 1;
  if (::write(stopPipe_[1], &stop, 1) != 1) std::abort();
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (const int socket : open_) ::shutdown(socket, SHUT_RDWR);
  }
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

void RawServer::AcceptLoop() {
  for (;;) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    ::poll(watched, 2, -1);
    if (watched[1].revents != 0) return;
    const int socket = ::accept(listener_, nullptr, nullptr);
    if (socket < 0) continue;
    std::lock_guard lock(mutex_);
    // Listed before its thread starts, so Serve finds the socket to erase.
    open_.push_back(socket);
    connections_.emplace_back([this, socket] { Serve(socket); });
  }
}

void RawServer::Serve(int socket) {
  std::string request;
  char buffer[4096];
  std::size_t headEnd = std::string::npos;
  // A head ending at 40 with a Content-Length of 10 is read until 54 bytes are in: 40, four for
  // the blank line, then the body.
  while (headEnd == std::string::npos || request.size() < headEnd + 4 + ContentLength(request)) {
    const auto got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
    if (headEnd == std::string::npos) headEnd = request.find("\r\n\r\n");
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply, so a client that has its answer finds its request in Requests().
    // A request whose head never ended is recorded too, but gets no reply.
    requests_.push_back(request);
  }
  if (headEnd != std::string::npos) reply_(socket, request);
  std::lock_guard lock(mutex_);
  // Erased and closed under one lock, so the destructor cannot shut down a descriptor already
  // closed and perhaps reused.
  std::erase(open_, socket);
  ::close(socket);
}

std::vector<std::string> RawServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawServer::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

int RawServer::OpenConnections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(open_.size());
}

bool RawServer::WaitUntilAllClosed(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (OpenConnections() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void RawServer::Send(int socket, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // send may take only part of the bytes, and MSG_NOSIGNAL turns a client that hung up into an
    // error instead of a SIGPIPE that would end the test process.
    const auto n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void RawServer::HoldUntilClientCloses(int socket) {
  char buffer[256];
  while (::recv(socket, buffer, sizeof buffer, 0) > 0) {
  }
}

RawServer::Reply RawServer::Answer(std::string response) {
  return [response = std::move(response)](int socket, const std::string&) { Send(socket, response); };
}

std::string BigBody() {
  std::string body(20 * 1024 * 1024, '\0');
  std::uint32_t state = 12345;
  for (char& c : body) {
    // The fixed seed and unsigned wrap-around give the same 20 MiB on each call. The top byte is
    // used because the low bits of such a generator repeat quickly.
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return body;
}

struct HttpServer::Impl {
  httplib::Server server;
  std::thread thread;
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  auto& server = impl_->server;
  // Two cookies, one with attributes after the pair, one with a flag only.
  server.Get("/set-cookies", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "a=1; path=/");
    response.set_header("Set-Cookie", "b=2; HttpOnly");
    response.set_content("set", "text/plain");
  });
  // Every Cookie line the request carried, one per line.
  server.Get("/cookie-header", [](const httplib::Request& request, httplib::Response& response) {
    std::string lines;
    const auto count = request.get_header_value_count("Cookie");
    for (std::size_t i = 0; i < count; ++i) lines += request.get_header_value("Cookie", i) + "\n";
    response.set_content(lines, "text/plain");
  });
  // One cookie named and valued by the query.
  server.Get("/set", [](const httplib::Request& request, httplib::Response& response) {
    response.set_header("Set-Cookie", request.get_param_value("name") + "=" +
                                          request.get_param_value("value") + "; path=/");
    response.set_content("set", "text/plain");
  });
  server.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "/target");
    response.set_content("moved", "text/plain");
  });
  server.Get("/target", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("arrived", "text/plain");
  });
  static const std::string big = BigBody();
  server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(big, "application/octet-stream");
  });
  server.Get("/small", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("small answer", "text/plain");
  });
  // "中文" in UTF-8, a zero byte, then more text.
  server.Get("/utf8-with-zero", [](const httplib::Request&, httplib::Response& response) {
    // The length is given, 6 + 1 + 4 = 11, because the text would otherwise end at the zero byte.
    response.set_content(std::string("\xE4\xB8\xAD\xE6\x96\x87\0tail", 11), "text/plain");
  });
  // "們說" (traditional) in Big5.
  server.Get("/big5", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("\xAD\xCC\xBB\xA1", "text/plain");
  });
  // Bound before the thread starts, so the port is known when the constructor returns.
  port_ = server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
  impl_->server.stop();
  impl_->thread.join();
}

}  // namespace marlowen::testing
