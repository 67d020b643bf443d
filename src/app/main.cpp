#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <cstdlib>

#include "app/program/application.h"
#include "app/qt_backends/browser_engine.h"
#include "app/qt_backends/desktop_bus.h"
#include "app/qt_backends/engine_helper.h"
#include "app/widgets/main_window.h"
#include "app/program/notice_popup.h"
#include "app/qt_backends/qt_translations.h"
#include "app/qt_backends/single_instance.h"
#include "app/program/startup.h"
#include "app/program/task_menu_controller.h"
#include "app/qt_backends/termination_signals.h"
#include "crm/run_commands.h"
#include "platform/settings.h"

namespace {

// The demo's sign-in page is the stand-in's, over TLS with a certificate made at build
// time; that one certificate is trusted, nothing else beyond the system's.
QByteArray TrustedCertificate() {
#ifdef MARLOWEN_DEMO_CERTIFICATE
  QFile file(QStringLiteral(MARLOWEN_DEMO_CERTIFICATE));
  if (file.open(QIODevice::ReadOnly)) return file.readAll();
#endif
  return {};
}

#ifdef MARLOWEN_DEMO
constexpr bool kDemo = true;
#else
constexpr bool kDemo = false;
#endif

marlowen::Settings BuiltInSettings() { return kDemo ? marlowen::DemoSettings() : marlowen::ProductSettings(); }

}  // namespace

int main(int argc, char** argv) {
  // Before Qt or the browser engine reach for a desktop bus: one that does not answer is
  // turned off for the process.
  const marlowen::DesktopBuses buses = marlowen::SettleDesktopBuses();
  marlowen::QuietBrowserEngine();
  // WebEngine shares its GL contexts with the widgets only when told before the start.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The window draws its own menu bar: a desktop's global menu would be asked for over the
  // session bus while the menu is built.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  QApplication app(argc, argv);
  marlowen::ConnectDesktopBuses(buses);
  // The seller's language for the product; Chinese for the demo whatever the desktop
  // speaks, like every other text of its window.
  marlowen::InstallQtTranslations(kDemo ? QLocale(QLocale::Chinese, QLocale::China) : QLocale::system());
  marlowen::EnsureBrowserMayStart();
  marlowen::EnsureFirstCopy();
  marlowen::PlaceBrowserEngineHelper();
  const marlowen::Settings settings = BuiltInSettings();
  const marlowen::StartupFetches fetches = marlowen::StartStartupFetches(settings);
  int exitCode = 0;
  {
    marlowen::Application program(settings, TrustedCertificate());
    const marlowen::TerminationSignals closeOnSignals(program.Window());
    // Start-up: runs here, on the window thread, before the window is first shown and
    // before any command can run.
    marlowen::InstallNoticePopupStep(program.Crm());
    marlowen::RunStartup(program, fetches);
    if (program.Window() != nullptr && program.Window()->Exists()) exitCode = QApplication::exec();
    // The window is gone; what is left may take a moment, and a copy the seller starts
    // meanwhile waits for it rather than be turned away.
    marlowen::AnnounceClosing();
    // The seller closed the window in the middle of a run: its threads still write into the
    // controls and wait on requests for up to a minute. The process ends here rather than
    // take the controls away from under them, once the record holds what it was handed.
    if (!marlowen::WaitForRunThreads(program.Crm(), 0)) {
      program.Tasks().Store().Flush();
      std::_Exit(exitCode);
    }
  }
  return exitCode;
}
