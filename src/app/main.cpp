#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <cstdlib>

#include "app/application.h"
#include "app/main_window.h"
#include "app/notice_popup.h"
#include "app/single_instance.h"
#include "app/startup.h"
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

marlowen::Settings BuiltInSettings() {
#ifdef MARLOWEN_DEMO
  return marlowen::DemoSettings();
#else
  return marlowen::ProductSettings();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // WebEngine shares its GL contexts with the widgets only when told before the start.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  marlowen::EnsureFirstCopy();
  const marlowen::Settings settings = BuiltInSettings();
  const marlowen::StartupFetches fetches = marlowen::StartStartupFetches(settings);
  int exitCode = 0;
  {
    marlowen::Application program(settings, TrustedCertificate());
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
    // take the controls away from under them; nothing of ours is left unsaved.
    if (!marlowen::WaitForRunThreads(program.Crm(), 0)) std::_Exit(exitCode);
  }
  return exitCode;
}
