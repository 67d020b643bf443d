/*
 * Hands work to the thread that the application object belongs to, through its event queue.
 */
#include "app/qt_backends/window_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace marlowen {

void RunOnWindowThread(const std::function<void()>& task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // A blocking queued call from this thread to itself would wait forever, so the task runs
  // directly.
  if (QThread::currentThread() == app->thread()) {
    task();
    return;
  }
  QMetaObject::invokeMethod(app, [&task] { task(); }, Qt::BlockingQueuedConnection);
}

void PostToWindowThread(std::function<void()> task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

}  // namespace marlowen
