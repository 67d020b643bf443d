#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include "app/qt_backends/browser_engine.h"
#include "support/buyer_file.h"

namespace marlowen::bench {

// A benchmark that builds the application never writes into the user's own run record:
// its journal lives in a scratch folder that goes with the process.
inline void UseScratchDataHome() {
  static const struct Scratch {
    std::string path;
    Scratch() {
      char folder[] = "/tmp/marlowen-bench-data-XXXXXX";
      path = ::mkdtemp(folder) != nullptr ? folder : "";
    }
    ~Scratch() {
      if (!path.empty()) std::filesystem::remove_all(path);
    }
  } scratch;
  if (!scratch.path.empty()) qputenv("XDG_DATA_HOME", QByteArray::fromStdString(scratch.path));
}

// Before the QApplication: the window runs offscreen unless a platform is named (xvfb runs
// name xcb); WebEngine needs its sandbox off as root, and no GPU.
inline void PrepareOffscreenWindow() {
  UseScratchDataHome();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags.isEmpty()) flags = "--disable-gpu";
  // Chromium's switch rather than the engine's variable, which says so on every start.
  if (::getuid() == 0 && !flags.split(' ').contains("--no-sandbox")) flags += " --no-sandbox";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The figures and nothing else: no engine start-up report, and not the offscreen
  // platform's word that it has no window manager to pass a size or a raise() on to.
  QuietBrowserEngine();
  static const QtMessageHandler shown = qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message.startsWith(QLatin1String("This plugin does not support "))) return;
        if (shown != nullptr) shown(type, context, message);
      });
}

// The offscreen application, then the benchmarks; removes the benchmark's folder
// afterwards. Whatever must come before any thread exists comes before it.
inline int OffscreenBenchmarkMain(int argc, char** argv) {
  PrepareOffscreenWindow();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(BenchDir());
  return 0;
}

}  // namespace marlowen::bench
