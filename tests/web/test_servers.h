#pragma once

// Servers on 127.0.0.1 with ephemeral ports for the web tests: a socket server that
// records the exact bytes it receives and answers as a test says, and an HTTP server
// with the routes the request tests need.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marlowen::testing {

class RawServer {
 public:
  // Runs on the connection's own thread once the request (head and body) has arrived.
  using Reply = std::function<void(int socket, const std::string& request)>;

  explicit RawServer(Reply reply);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Requests() const;
  void ClearRequests();
  // Connections that are open now.
  int OpenConnections() const;
  // Waits until no connection is open; false when the time ran out first.
  bool WaitUntilAllClosed(std::chrono::milliseconds limit) const;

  static void Send(int socket, const std::string& bytes);
  // Blocks until the client closes the connection (or the server stops).
  static void HoldUntilClientCloses(int socket);
  static Reply Answer(std::string response);

 private:
  void AcceptLoop();
  void Serve(int socket);

  Reply reply_;
  int listener_ = -1;
  int port_ = 0;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// cpp-httplib on 127.0.0.1; routes are described in test_servers.cpp.
class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// The 20 MB body served at /big, a pattern that shows any lost or moved byte.
std::string BigBody();

}  // namespace marlowen::testing
