// The demo program as main() makes it, that imports a buyer file through "菜单" →
// "导入旺旺" as soon as its window shows, says "imported" on standard output, and closes on
// a termination signal as main() closes: for timing the next start after a big import.
//
//   import_then_close <buyer file>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <cstdio>
#include <optional>

#include "app/program/application.h"
#include "app/program/notice_popup.h"
#include "app/program/startup.h"
#include "app/qt_backends/single_instance.h"
#include "app/qt_backends/termination_signals.h"
#include "app/widgets/main_window.h"
#include "app/widgets/open_file_dialog.h"
#include "platform/settings.h"

namespace {

// The action of `item` under the menu bar's `menuTitle`; none when there is no such item.
QAction* MenuItem(QMainWindow& window, const QString& menuTitle, const QString& item) {
  for (QAction* menu : window.menuBar()->actions()) {
    if (menu->text() != menuTitle || menu->menu() == nullptr) continue;
    for (QAction* action : menu->menu()->actions()) {
      if (action->text() == item) return action;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  QApplication app(argc, argv);
  marlowen::EnsureFirstCopy();
  int exitCode = 0;
  {
    marlowen::Application program(marlowen::DemoSettings(), {});
    const marlowen::TerminationSignals closeOnSignals(program.Window());
    marlowen::InstallNoticePopupStep(program.Crm());
    marlowen::RunStartup(program);
    marlowen::MainWindow* window = program.Window();
    if (window == nullptr || !window->Exists()) return 2;
    const QString file = QString::fromLocal8Bit(argv[1]);
    window->FileDialog().SetChooser([file] { return std::optional<QString>(file); });
    QAction* import = MenuItem(*window, QString::fromUtf8("菜单"), QString::fromUtf8("导入旺旺"));
    if (import == nullptr) return 2;
    import->trigger();  // the import runs here, inside the command
    std::printf("imported\n");
    std::fflush(stdout);
    exitCode = QApplication::exec();
    marlowen::AnnounceClosing();
  }
  return exitCode;
}
