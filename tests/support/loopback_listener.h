#pragma once

// A listening TCP socket on 127.0.0.1 with a port the system picks, for servers of our own
// that must see or hold raw connections.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace marlowen::test {

// Returns the listening socket and sets `port`.
inline int ListenOnLoopback(int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 256);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

}  // namespace marlowen::test
