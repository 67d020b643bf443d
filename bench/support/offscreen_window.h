#pragma once

#include <unistd.h>

#include <QCoreApplication>

namespace marlowen::bench {

// Before the QApplication: the window runs offscreen unless a platform is named (xvfb runs
// name xcb); WebEngine needs these as root and without a GPU.
inline void PrepareOffscreenWindow() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (::getuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace marlowen::bench
