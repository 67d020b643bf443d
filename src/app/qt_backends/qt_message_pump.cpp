#include "app/qt_backends/qt_message_pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace marlowen {

void QtMessagePump::ProcessPending() { QCoreApplication::processEvents(); }

void QtMessagePump::DispatchUntil(const WaitEvent* event, SteadyClock::time_point deadline) {
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  // The handler only posts to the loop: a posted call to an object that is gone is
  // dropped with it, and after RemoveWakeHandler the handler no longer runs at all.
  const int handler =
      event == nullptr
          ? -1
          : event->AddWakeHandler([&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
  for (;;) {
    if (event != nullptr && event->IsSet()) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) break;
    // A timer's interval is an int of milliseconds; a longer wait simply runs another round.
    timer.start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30)));
    loop.exec();
  }
  if (event != nullptr) event->RemoveWakeHandler(handler);
}

}  // namespace marlowen
