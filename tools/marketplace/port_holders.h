#pragma once

#include <string>
#include <vector>

namespace marlowen::standin {

// Whether a TCP listener on host:port fails to bind because the port is in use (with the
// stand-in's own SO_REUSEADDR, so connections in TIME-WAIT do not count).
bool PortInUse(const std::string& host, int port);

// Who holds a local TCP port, one line each, for a person to read: the sockets the
// system's tables list on that port, TIME-WAIT left out (a closed connection holds
// nothing), each with its process where this user may see it, else its owner. A socket
// that is bound but not listening is in no table the system shows on every kernel: when
// the tables name no one, the processes of this user holding such a socket are named
// instead, and failing that the holder is named as another user's socket.
std::vector<std::string> DescribePortHolders(int port);

}  // namespace marlowen::standin
