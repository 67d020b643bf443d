#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

namespace marlowen::test {

// Runs the calling thread's event loop until `done` holds or the time is up; returns
// `done()`.
inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 60000) {
  QDeadlineTimer deadline(milliseconds);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace marlowen::test
