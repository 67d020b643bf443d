/*
 * Turns a termination signal into an ordinary close of the window. The handler only writes a byte
 * into a socket pair; a notifier on the other end wakes the event loop, where widgets can be used.
 * The pair is shared by the whole file because a plain handler function gets no object, so it is
 * made before the handlers go in.
 */
#include "app/qt_backends/termination_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <csignal>

namespace marlowen {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // Full or closed, the close is asked for already.
  [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QWidget* window) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  QObject::connect(notifier, &QSocketNotifier::activated, this, [target = QPointer<QWidget>(window)] {
    // The read end does not block, so signals that came together are drained here and cause one
    // close.
    char bytes[16];
    while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    // Boxes first: a box's own loop would hold the window's close back.
    QApplication::closeAllWindows();
    if (target) target->close();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  // Default actions return first, so a later signal does not write to a closed descriptor.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) sigaction(signal, &action, nullptr);
  if (signalPipe[0] >= 0) close(signalPipe[0]);
  if (signalPipe[1] >= 0) close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

}  // namespace marlowen
