#pragma once

// An answer that never ends, and a memory limit to meet it under: what a hostile server
// on the way does to a fetch that takes everything it is given.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace marlowen::test {

class EndlessAnswerServer {
 public:
  // `head` is sent once; `filler` is sent again and again until the client hangs up.
  EndlessAnswerServer(std::string head, std::string filler)
      : head_(std::move(head)), filler_(std::move(filler)) {
    listener_ = ListenOnLoopback(port_);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int socket = ::accept(listener_, nullptr, nullptr);
        if (socket < 0) return;
        std::lock_guard lock(mutex_);
        sockets_.push_back(socket);
        connections_.emplace_back([this, socket] { Serve(socket); });
      }
    });
  }
  ~EndlessAnswerServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    for (auto& connection : connections_) connection.join();
    for (const int socket : sockets_) ::close(socket);
    ::close(listener_);
  }
  EndlessAnswerServer(const EndlessAnswerServer&) = delete;
  EndlessAnswerServer& operator=(const EndlessAnswerServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/endless"; }

 private:
  void Serve(int socket) const {
    char request[4096];
    if (::recv(socket, request, sizeof request, 0) <= 0) return;
    if (::send(socket, head_.data(), head_.size(), MSG_NOSIGNAL) <= 0) return;
    while (::send(socket, filler_.data(), filler_.size(), MSG_NOSIGNAL) > 0) {
    }
  }

  std::string head_;
  std::string filler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> connections_;
};

// Limits the process's address space, as `ulimit -v` does. The sanitizers reserve far more
// address space than any limit would leave, so their builds run without one (the bound is
// still checked there, only not the survival under the limit).
inline void LimitAddressSpace(rlim_t bytes) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_AS, &limit);
#else
  (void)bytes;
#endif
}

}  // namespace marlowen::test
