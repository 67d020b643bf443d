#pragma once

#include <QDBusConnection>
#include <chrono>
#include <optional>
#include <string>

namespace marlowen {

// How long a desktop bus may take to answer the first words of a connection.
inline constexpr std::chrono::milliseconds kBusAnswerDeadline{2000};

// Whether something answers at a D-Bus address: the first unix socket of the address is
// connected to and asked to authenticate, and any line back within the deadline counts.
// Addresses of other kinds are taken as answering (nothing here can ask them).
enum class BusAnswer { kAnswers, kSilent, kUnreachable };
BusAnswer AskBus(const std::string& address, std::chrono::milliseconds deadline);

// What became of the two buses for this process.
struct DesktopBuses {
  bool session = false;  // a session bus answers (notifications can be sent)
  bool system = false;   // the system bus answers (logind can be asked)
};

// First thing in main, before anything of Qt's (the accessibility bridge, the platform
// theme) or the browser engine reaches for a bus: asks the session and the system bus side
// by side, within `deadline` in all. A bus that does not answer in time, or cannot be
// reached, is turned off for the whole process (its address becomes "disabled:", which
// libdbus refuses at once), so that nothing waits on it later; one that hangs is named in
// one line on standard error. With no session bus named, "disabled:" also keeps libdbus
// from launching one (dbus-launch would outlive the program), unless the user's bus
// socket is in $XDG_RUNTIME_DIR, which is then named.
DesktopBuses SettleDesktopBuses(std::chrono::milliseconds deadline = kBusAnswerDeadline);

// Once the QApplication exists: connects to the buses that answered, each on a thread of its
// own, so that the window thread never waits for a bus to take it in.
void ConnectDesktopBuses(const DesktopBuses& buses);

// The bus once that connection is up; nullopt while it is being made, when it failed, or
// when it was never asked for.
std::optional<QDBusConnection> ConnectedSessionBus();
std::optional<QDBusConnection> ConnectedSystemBus();

}  // namespace marlowen
