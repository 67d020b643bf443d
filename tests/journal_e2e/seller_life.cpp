// One life of the seller's program, for the kill test: made and started as main() does,
// against a stand-in that the test runs on its own ports, then driven by the seller's
// hands through the window. The test kills it with SIGKILL at moments of its choosing and
// starts it again.
//
//   seller_life <http port> <tls port> first <buyer file>   import the file, start the run
//   seller_life <http port> <tls port> resume               "载入上次名单", then "继续添加"
//   seller_life <http port> <tls port> import <buyer file>  take the single-instance mark,
//                                                           import the file and wait, closed
//                                                           by a termination signal as main()
//                                                           is, saying it is closing as main()
//                                                           says it
//
// The journal and the single-instance mark live where XDG_DATA_HOME and XDG_RUNTIME_DIR
// say, which the test sets. Lines on standard output tell the test how far the life got:
// "running" once the run has begun, "finished" after "处理完毕".
#include <QApplication>
#include <QFile>
#include <cstdio>
#include <string>

#include "app/program/application.h"
#include "app/widgets/main_window.h"
#include "app/program/notice_popup.h"
#include "app/widgets/open_file_dialog.h"
#include "app/program/startup.h"
#include "app/program/task_menu_controller.h"
#include "app/qt_backends/single_instance.h"
#include "app/qt_backends/termination_signals.h"
#include "seller_session.h"
#include "support/texts.h"
#include "web/web_request.h"

using namespace marlowen;
using namespace marlowen::e2e;

namespace {

using test::U;

int Fail(const char* what) {
  std::fprintf(stdout, "failed: %s\n", what);
  std::fflush(stdout);
  return 2;
}

void Say(const char* line) {
  std::fprintf(stdout, "%s\n", line);
  std::fflush(stdout);
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Fail("usage");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  const int http = std::atoi(argv[1]);
  const int tls = std::atoi(argv[2]);
  const std::string mode = argv[3];
  // The life that closes is one a starting copy meets as it meets the program's.
  if (mode == "import") EnsureFirstCopy();

  Application program(DemoSettingsOn(http, tls), ReadAll(QStringLiteral(MARLOWEN_DEMO_CERT)));
  program.Crm().pauses = QuickPauses();
  InstallNoticePopupStep(program.Crm());
  RunStartup(program);
  if (program.Window() == nullptr || !program.Window()->isVisible()) return Fail("no window");
  MainWindow& window = *program.Window();
  BoxClicker boxes;

  // The session, as the sign-in page would set it; the browser's typing is the business
  // of tests/e2e and would only slow every life down.
  const std::string form = "loginName=kill-seller&password=x";
  RequestWeb("http://127.0.0.1:" + std::to_string(http) + "/member/login.jhtml",
             {.method = RequestMethod::kPost, .headers = "Content-Type: application/x-www-form-urlencoded\r\n",
              .postData = Bytes(form.begin(), form.end())});

  window.Tabs()->setCurrentIndex(kWorkPage);
  TypeInto(window, "编辑框1", U("kill-seller"));
  if (mode == "import") {
    if (argc < 5) return Fail("no buyer file");
    const TerminationSignals closeOnSignals(program.Window());
    const QString file = QString::fromLocal8Bit(argv[4]);
    window.FileDialog().SetChooser([file] { return std::optional<QString>(file); });
    if (!ChooseFrom(window, U("菜单"), U("导入旺旺"))) return Fail("import");
    Say("imported");
    QApplication::exec();
    AnnounceClosing();
    return 0;
  }
  if (mode == "first") {
    if (argc < 5) return Fail("no buyer file");
    const QString file = QString::fromLocal8Bit(argv[4]);
    window.FileDialog().SetChooser([file] { return std::optional<QString>(file); });
    if (!ChooseFrom(window, U("菜单"), U("导入旺旺"))) return Fail("import");
  } else {
    if (!ChooseFrom(window, U("任务"), U("载入上次名单"))) return Fail("load");
    // The load works off the window thread; the list is in once it is no longer busy.
    if (!WaitFor([&] { return !program.Tasks().Busy(); }, 60000)) return Fail("load never ended");
  }
  if (program.Controls().buyerList.RowCount() == 0) return Fail("empty list");
  if (!ChooseFrom(window, U("菜单"), U("获取标签"))) return Fail("tags");
  if (!PickTagIn(window, 1)) return Fail("pick tag");
  TypeInto(window, "编辑框_线程", QStringLiteral("4"));

  // The run begins once its rights box is answered, inside the command's own wait.
  const bool started = mode == "first" ? ChooseFrom(window, U("菜单"), U("开始添加"))
                                       : ChooseFrom(window, U("任务"), U("继续添加"));
  if (!started || !boxes.Saw(U("成功获取权限"))) return Fail("start");
  Say("running");
  if (!WaitFor([&] { return boxes.Saw(U("处理完毕")); }, 120000)) return Fail("no end");
  WaitForRunThreads(program.Crm(), 10000000);
  Say("finished");
  return 0;
}
