/*
 * Tests whether a TCP port can be bound and works out which processes hold it, using Linux's
 * /proc. The kernel's socket tables give address, state, owner and inode, and the descriptors
 * under each process directory give inode and process id; DescribePortHolders joins the two by
 * inode. Where the tables show nothing for the port, it falls back to TCP sockets that are missing
 * from them. Each call takes fresh snapshots, so sockets may change between the two readings.
 */
#include "port_holders.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace marlowen::standin {
namespace {

namespace fs = std::filesystem;

constexpr int kTimeWait = 0x06;
constexpr int kListen = 0x0A;

// One line of /proc/net/tcp or tcp6.
struct TableSocket {
  std::string address;
  int port = 0;
  int state = 0;
  unsigned uid = 0;
  // The key that links a table row to a process's descriptor; 0 means no program holds the socket
  // any more.
  unsigned long inode = 0;
};

std::string StateName(int state) {
  switch (state) {
    case kListen: return "listening";
    case 0x01: return "connected";
    case 0x02:
    case 0x03: return "connecting";
    default: return "closing";
  }
}

// The kernel prints each 32-bit word of the address as it lies in memory.
std::string FormatAddress(const std::string& hex) {
  // The word is stored without byte swapping, which restores the address's order in memory. On a
  // little-endian machine "0100007F" is stored as 7F 00 00 01, so it reads 127.0.0.1. IPv6 is
  // handled as four such words and bracketed to keep its colons apart from the port.
  char text[INET6_ADDRSTRLEN] = {};
  if (hex.size() == 8) {
    in_addr address{};
    address.s_addr = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
  }
  in6_addr address{};
  for (int i = 0; i < 4 && hex.size() == 32; ++i) {
    const auto word = static_cast<std::uint32_t>(std::stoul(hex.substr(i * 8, 8), nullptr, 16));
    std::memcpy(&address.s6_addr[i * 4], &word, sizeof word);
  }
  inet_ntop(AF_INET6, &address, text, sizeof text);
  return std::string("[") + text + "]";
}

// A table that cannot be opened adds no rows, so a system without IPv6 still works. Rows with
// missing fields are skipped.
std::vector<TableSocket> ReadTables() {
  std::vector<TableSocket> sockets;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, timeout;
      TableSocket socket;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> socket.uid >> timeout >>
            socket.inode))
        continue;
      const auto colon = local.find(':');
      if (colon == std::string::npos) continue;
      socket.address = FormatAddress(local.substr(0, colon));
      // Ports and states are hexadecimal in the tables, unlike uid and inode: "0100007F:1F90"
      // means port 8080.
      socket.port = static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
      socket.state = static_cast<int>(std::stoul(state, nullptr, 16));
      sockets.push_back(socket);
    }
  }
  return sockets;
}

// Gives an empty string when the link cannot be read, for instance because the process ended or
// belongs to someone else.
std::string ReadLink(const fs::path& path) {
  std::error_code error;
  const fs::path target = fs::read_symlink(path, error);
  return error ? std::string() : target.string();
}

std::string ProcessName(const std::string& pid) {
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name + ", process " + pid;
}

// A uid without a passwd entry, as can occur in containers, is shown as its number.
std::string UserName(unsigned uid) {
  const passwd* user = getpwuid(uid);
  return user != nullptr ? user->pw_name : std::to_string(uid);
}

// Every socket of the processes this user may look into, by inode, with the /proc path of
// one descriptor that holds it; the stand-in itself and other network namespaces left out.
struct HeldSocket {
  std::string pid;
  fs::path descriptor;
};
// A multimap, because processes can share one socket after a fork and each of them keeps the port
// taken.
std::multimap<unsigned long, HeldSocket> VisibleSockets() {
  std::multimap<unsigned long, HeldSocket> sockets;
  const std::string self = std::to_string(getpid());
  const std::string network = ReadLink("/proc/self/ns/net");
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    if (ReadLink(process.path() / "ns/net") != network) continue;
    // A descriptor directory that may not be opened yields an empty range here instead of an
    // exception, so that process is merely left out.
    std::error_code denied;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", denied)) {
      const std::string target = ReadLink(fd.path());
      if (target.rfind("socket:[", 0) != 0) continue;
      // The target looks like "socket:[12345]"; the prefix is 8 characters long and stoul stops at
      // the closing bracket.
      sockets.emplace(std::stoul(target.substr(8)), HeldSocket{pid, fd.path()});
    }
  }
  return sockets;
}

// Asks the kernel for the socket's protocol name through the /proc path, without opening the
// socket. Comparing three characters accepts both "TCP" and "TCPv6", and the byte held back from
// the buffer keeps the name terminated.
bool IsTcp(const fs::path& descriptor) {
  char protocol[16] = {};
  const ssize_t size = getxattr(descriptor.c_str(), "system.sockprotoname", protocol, sizeof protocol - 1);
  return size > 0 && std::strncmp(protocol, "TCP", 3) == 0;
}

}  // namespace

// The host must be a numeric IPv4 address; a name such as "localhost" gives false. False therefore
// does not promise that a bind will succeed, as other failures, such as missing permission, also
// end up here.
bool PortInUse(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // errno is read right after bind, before close can change it.
  const bool inUse = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
  close(fd);
  return inUse;
}

// The result has at least one line, even when no holder can be identified.
std::vector<std::string> DescribePortHolders(int port) {
  const std::vector<TableSocket> tables = ReadTables();
  const auto visible = VisibleSockets();
  std::vector<std::string> lines;
  for (const TableSocket& socket : tables) {
    if (socket.port != port || socket.state == kTimeWait) continue;
    const std::string where = socket.address + ":" + std::to_string(port) + " (" + StateName(socket.state) + "): ";
    if (socket.inode == 0) {
      lines.push_back(where + "a connection its program has already let go of");
      continue;
    }
    const auto [first, last] = visible.equal_range(socket.inode);
    // A set, so that a process holding the same socket through several descriptors is named once.
    std::set<std::string> pids;
    for (auto held = first; held != last; ++held) pids.insert(held->second.pid);
    for (const std::string& pid : pids) lines.push_back(where + ProcessName(pid));
    if (pids.empty()) lines.push_back(where + "a process of user " + UserName(socket.uid));
  }
  if (!lines.empty()) return lines;

  // A socket bound without listening: this user's TCP sockets that no table lists.
  std::set<unsigned long> listed;
  // Sockets on every port count as listed, not just those on the requested one, so that only
  // sockets absent from the tables remain. Their port is unknown, which is why several candidates
  // are offered as "one of these".
  for (const TableSocket& socket : tables) listed.insert(socket.inode);
  std::set<std::string> pids;
  for (const auto& [inode, held] : visible)
    if (!listed.contains(inode) && IsTcp(held.descriptor)) pids.insert(held.pid);
  if (pids.empty()) {
    lines.push_back("a socket bound but not listening, of another user's process");
  } else if (pids.size() == 1) {
    lines.push_back("a socket bound but not listening: " + ProcessName(*pids.begin()));
  } else {
    lines.push_back("a socket bound but not listening, of one of these processes:");
    for (const std::string& pid : pids) lines.push_back("  " + ProcessName(pid));
  }
  return lines;
}

}  // namespace marlowen::standin
