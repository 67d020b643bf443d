#include "app/qt_backends/desktop_bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace marlowen {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSessionVariable = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char* kSystemVariable = "DBUS_SYSTEM_BUS_ADDRESS";
constexpr const char* kSystemDefault = "unix:path=/var/run/dbus/system_bus_socket";
// An address of no transport libdbus knows: every connection to it fails at once.
constexpr const char* kDisabled = "disabled:";

// A value of a D-Bus address, its %XX escapes undone.
std::string Unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      out += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

struct UnixSocketAddress {
  std::string name;
  bool abstract = false;
};

// The first unix socket the address names; `others` tells whether it names other kinds.
std::optional<UnixSocketAddress> FirstUnixSocket(const std::string& address, bool& others) {
  others = false;
  std::size_t begin = 0;
  while (begin < address.size()) {
    std::size_t end = address.find(';', begin);
    if (end == std::string::npos) end = address.size();
    const std::string entry = address.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t colon = entry.find(':');
    if (colon == std::string::npos) continue;
    if (entry.compare(0, colon, "unix") != 0) {
      others = others || entry.compare(0, colon, "disabled") != 0;
      continue;
    }
    std::size_t at = colon + 1;
    while (at < entry.size()) {
      std::size_t stop = entry.find(',', at);
      if (stop == std::string::npos) stop = entry.size();
      const std::string pair = entry.substr(at, stop - at);
      at = stop + 1;
      for (const char* key : {"path=", "abstract="}) {
        if (pair.starts_with(key)) return UnixSocketAddress{Unescape(pair.substr(std::strlen(key))), *key == 'a'};
      }
    }
  }
  return std::nullopt;
}

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on the socket until the deadline; false when the time ran out first.
bool WaitFor(int socket, short events, Clock::time_point deadline) {
  pollfd watched{socket, events, 0};
  for (;;) {
    const int ready = ::poll(&watched, 1, MillisecondsUntil(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // the read or write that follows tells what went wrong
  }
}

BusAnswer AskUnixSocket(const UnixSocketAddress& where, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t room = sizeof(address.sun_path) - (where.abstract ? 1 : 0) - 1;
  if (where.name.empty() || where.name.size() > room) return BusAnswer::kUnreachable;
  std::memcpy(address.sun_path + (where.abstract ? 1 : 0), where.name.data(), where.name.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (where.abstract ? 1 : 0) + where.name.size());
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) return BusAnswer::kUnreachable;
  BusAnswer answer = BusAnswer::kUnreachable;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) == 0 || errno == EAGAIN ||
      errno == EINPROGRESS) {
    answer = BusAnswer::kSilent;
    // The first words of every D-Bus connection: a zero byte, then the wish to be known by
    // the user ID the socket carries. Any line back is an answer.
    std::string hello(1, '\0');
    hello += "AUTH EXTERNAL ";
    for (const char c : std::to_string(::getuid())) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
      hello += hex;
    }
    hello += "\r\n";
    std::size_t sent = 0;
    while (sent < hello.size() && WaitFor(socket, POLLOUT, deadline)) {
      const ssize_t n = ::send(socket, hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        answer = BusAnswer::kUnreachable;
        break;
      }
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    while (answer == BusAnswer::kSilent && sent == hello.size() && WaitFor(socket, POLLIN, deadline)) {
      char line[256];
      const ssize_t n = ::recv(socket, line, sizeof line, 0);
      if (n > 0) answer = BusAnswer::kAnswers;
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) answer = BusAnswer::kUnreachable;
    }
  }
  ::close(socket);
  return answer;
}

// The user's own bus socket, which libdbus uses when no session bus is named.
std::optional<std::string> UserBusAddress() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return std::nullopt;
  const std::string path = std::string(runtime) + "/bus";
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) return std::nullopt;
  std::string escaped;
  for (const char c : path) {
    if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_/.\\*", c) != nullptr) {
      escaped += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned char>(c));
      escaped += hex;
    }
  }
  return "unix:path=" + escaped;
}

// Whether the bus answers; one that hangs is named, and any bus that cannot be used is
// turned off for the process.
bool Settle(const char* variable, const std::string& address, BusAnswer answer, const char* name,
            const char* without) {
  if (answer == BusAnswer::kAnswers) return true;
  if (answer == BusAnswer::kSilent) {
    std::fprintf(stderr, "%s（%s）没有应答，%s\n", name, address.c_str(), without);
  }
  ::setenv(variable, kDisabled, 1);
  return false;
}

// A bus connected on a thread of its own: 0 while connecting (or never asked), 1 up, 2 failed.
struct BackgroundBus {
  std::atomic<int> state{0};
  void Start(QDBusConnection (*connect)()) {
    // Left to itself: a bus that takes the connection and then never speaks holds only this
    // thread, and the process may end while it waits.
    std::thread([this, connect] { state = connect().isConnected() ? 1 : 2; }).detach();
  }
  std::optional<QDBusConnection> Ready(QDBusConnection (*connection)()) const {
    if (state.load() != 1) return std::nullopt;
    return connection();
  }
};

BackgroundBus sessionBus;
BackgroundBus systemBus;

}  // namespace

BusAnswer AskBus(const std::string& address, std::chrono::milliseconds deadline) {
  bool others = false;
  const std::optional<UnixSocketAddress> socket = FirstUnixSocket(address, others);
  if (!socket) return others ? BusAnswer::kAnswers : BusAnswer::kUnreachable;
  return AskUnixSocket(*socket, Clock::now() + deadline);
}

DesktopBuses SettleDesktopBuses(std::chrono::milliseconds deadline) {
  const char* named = std::getenv(kSessionVariable);
  std::string session = named != nullptr ? named : "";
  if (session.empty()) {
    session = UserBusAddress().value_or(kDisabled);
    ::setenv(kSessionVariable, session.c_str(), 1);
  }
  const char* systemNamed = std::getenv(kSystemVariable);
  const std::string system = systemNamed != nullptr && *systemNamed != '\0' ? systemNamed : kSystemDefault;
  // Side by side, so that both together take the deadline at most.
  auto systemAnswer = std::async(std::launch::async, [&] { return AskBus(system, deadline); });
  const BusAnswer sessionAnswer = AskBus(session, deadline);
  DesktopBuses buses;
  buses.session = Settle(kSessionVariable, session, sessionAnswer, "桌面的会话总线", "本次运行不发桌面通知");
  buses.system = Settle(kSystemVariable, system, systemAnswer.get(), "系统总线", "本次运行无法阻止电脑休眠");
  return buses;
}

void ConnectDesktopBuses(const DesktopBuses& buses) {
  if (buses.session) sessionBus.Start(&QDBusConnection::sessionBus);
  if (buses.system) systemBus.Start(&QDBusConnection::systemBus);
}

std::optional<QDBusConnection> ConnectedSessionBus() { return sessionBus.Ready(&QDBusConnection::sessionBus); }

std::optional<QDBusConnection> ConnectedSystemBus() { return systemBus.Ready(&QDBusConnection::systemBus); }

}  // namespace marlowen
