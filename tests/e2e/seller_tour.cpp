// The demo as `./run demo` shows it (stand-in on 127.0.0.1:24780 and 24781, the product's
// own pauses), walked through once by the seller's hands, with a picture of the screen
// at each stop: the sign-in, the notice, a run, then the next day's order export imported
// and worked with "跳过已完成的买家", ending while the seller is in another window, so the
// desktop's notification says how it went; then a week's new buyers fill the tag, and
// another tag with "重试失败" and "继续添加" takes the rest, and "运行设置…" shows its dialog. The
// guide's pictures come from here, with a
// notification service on the same display and bus (Debian's dunst) to draw that word:
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- sh -c 'dunst & sleep 1;
//     build/main/tests/e2e/seller_tour docs'
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <cstdio>
#include <map>
#include <string>

#include "app/qt_backends/desktop_bus.h"
#include "app/widgets/click_label.h"
#include "app/widgets/run_settings_dialog.h"
#include "app/widgets/main_window.h"
#include "app/program/notice_popup.h"
#include "app/widgets/notice_window.h"
#include "seller_session.h"
#include "support/texts.h"

namespace {

using marlowen::e2e::BoxClicker;
using marlowen::e2e::ChooseFrom;
using marlowen::e2e::SellerSession;
using marlowen::e2e::WaitFor;
using marlowen::test::U;

// What the screen shows where the window is: the browser's pictures included, which only
// the screen has.
bool Shoot(const QRect& area, const QString& file) {
  QTest::qWait(400);  // let the last changes reach the screen
  const QPixmap picture =
      QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  // Few colours: the pictures stay small.
  const QImage image = picture.toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  const bool saved = image.save(file, "PNG", 9);
  std::printf("%s %s (%dx%d)\n", saved ? "saved" : "could not save", qPrintable(file), area.width(),
              area.height());
  return saved;
}

bool Shoot(const QWidget* window, const QString& file) { return Shoot(window->frameGeometry(), file); }

// The top of the screen, the width of it: the desktop's notification is drawn outside the
// window, in a corner.
bool ShootScreenTop(const QWidget* window, const QString& file) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  return Shoot(QRect(screen.left(), screen.top(), screen.width(), window->frameGeometry().bottom() + 1), file);
}

int Fail(const char* step) {
  std::fprintf(stderr, "the tour stopped: %s\n", step);
  return 1;
}

// What the progress line beside the tabs says now.
QString ProgressLine(const marlowen::MainWindow& window) {
  const auto* line = window.findChild<QLabel*>(QStringLiteral("runProgress"));
  return line == nullptr ? QString() : line->text();
}

void ScrollToRow(marlowen::MainWindow& window, int row) {
  if (auto* list = window.findChild<QAbstractItemView*>(U("超级列表框1"))) {
    list->scrollTo(list->model()->index(row, 0), QAbstractItemView::PositionAtTop);
  }
}

// A week later: twenty new buyers, a tag with room for eight of them. The run stops at the
// full tag and holds its slots; the seller picks another tag, retries what failed (the tag
// step alone: these buyers are members already) and continues with the rows not reached.
// The marketplace's log must show every new buyer added once and tagged once.
int FullTagThenAnotherTag(SellerSession& session, BoxClicker& boxes, const QDir& out) {
  marlowen::MainWindow& window = session.Window();
  // The week's orders as the seller center exports them; "导入旺旺" takes a list into an
  // empty window only, the order import appends.
  QTemporaryDir scratch;
  const QString file = scratch.filePath(QStringLiteral("week-orders.csv"));
  QFile week(file);
  if (!scratch.isValid() || !week.open(QIODevice::WriteOnly)) return Fail("no order file for the week");
  QString orders = QStringLiteral("订单编号,买家会员名,订单状态\r\n");
  for (int n = 1; n <= 20; ++n) {
    orders += QStringLiteral("=\"38%1\",周末买家%2,交易成功\r\n").arg(n + 1000).arg(n, 2, 10, QChar('0'));
  }
  week.write(marlowen::Utf8ToLocal(orders.toStdString()).c_str());
  week.close();

  marlowen::standin::MarketplaceServer& market = session.Market();
  const int vipMembers = market.TagMembers("1002");
  market.Configure([&](marlowen::standin::MarketplaceOptions& options) { options.tagCapacity = vipMembers + 8; });
  const std::size_t logBefore = market.RequestLog().size();
  const int rowsBefore = session.Program().Controls().buyerList.RowCount();
  const qsizetype runsBefore = boxes.Texts().count(U("处理完毕"));

  session.AnswerFileDialogWith(file);
  if (!ChooseFrom(window, U("任务"), U("导入订单表格"))) return Fail("the week's import");
  if (!WaitFor([&] { return session.Program().Controls().buyerList.RowCount() == rowsBefore + 20; }, 60000)) {
    return Fail("the week's buyers never filled the list");
  }
  if (!session.ChooseMenuItem(U("开始添加"))) return Fail("the week's run");
  if (!WaitFor([&] { return ProgressLine(window).endsWith(U("标签已满")); }, 120000)) {
    return Fail("the run never said the tag is full");
  }
  ScrollToRow(window, rowsBefore + 4);
  if (!Shoot(&window, out.filePath("8-full-tag.png"))) return 1;
  std::printf("full tag: %s / %s\n", qPrintable(ProgressLine(window)),
              marlowen::LocalToUtf8(session.Program().Controls().statusLine.Text()).c_str());

  if (!session.PickTag(2)) return Fail("another tag");
  if (!ChooseFrom(window, U("任务"), U("重试失败"))) return Fail("retry");
  if (!WaitFor([&] { return boxes.Texts().count(U("处理完毕")) == runsBefore + 1; }, 120000)) {
    return Fail("the retry did not end");
  }
  if (!WaitForRunThreads(session.Program().Crm(), 60000000)) return Fail("the retry's threads did not end");
  ScrollToRow(window, rowsBefore + 4);
  if (!Shoot(&window, out.filePath("9-retried.png"))) return 1;

  if (!ChooseFrom(window, U("任务"), U("继续添加"))) return Fail("continue");
  if (!WaitFor([&] { return boxes.Texts().count(U("处理完毕")) == runsBefore + 2; }, 120000)) {
    return Fail("the continued run did not end");
  }
  if (!WaitForRunThreads(session.Program().Crm(), 60000000)) return Fail("the continued run's threads did not end");
  if (auto* list = window.findChild<QAbstractItemView*>(U("超级列表框1"))) list->scrollToBottom();
  if (!Shoot(&window, out.filePath("10-continued.png"))) return 1;

  // What the marketplace received for the week's buyers.
  std::map<std::string, int> updates;  // buyer ID -> member updates
  std::map<std::string, std::map<std::string, int>> tagged;  // buyer ID -> tag -> accepted adds
  const std::vector<marlowen::standin::LoggedRequest> log = market.RequestLog();
  for (std::size_t i = logBefore; i < log.size(); ++i) {
    const QUrl target(QString::fromStdString(log[i].target));
    const QUrlQuery query(target);
    const std::string buyer = query.queryItemValue(QStringLiteral("buyerId")).toStdString();
    if (target.path() == QStringLiteral("/wangwang/updateMemberInfo.do")) ++updates[buyer];
    if (target.path() == QStringLiteral("/member/resultMessage.htm") && log[i].answer == "tagged") {
      ++tagged[buyer][query.queryItemValue(QStringLiteral("groupingId")).toStdString()];
    }
  }
  bool once = updates.size() == 20 && tagged.size() == 20;
  for (const auto& [buyer, count] : updates) once = once && count == 1;
  for (const auto& [buyer, tags] : tagged) once = once && tags.size() == 1 && tags.begin()->second == 1;
  std::printf("the week's buyers: %zu updated, %zu tagged (%d in 1002, %d in 1003); each once: %s\n",
              updates.size(), tagged.size(), market.TagMembers("1002") - vipMembers, market.TagMembers("1003"),
              once ? "yes" : "no");
  return once ? 0 : Fail("a buyer of the week was updated or tagged other than once");
}

// "运行设置…" for the demo's shop, with a pace and a day's cap typed in, left with "取消".
int RunSettingsPicture(SellerSession& session, const QDir& out) {
  marlowen::MainWindow& window = session.Window();
  if (!ChooseFrom(window, U("任务"), U("运行设置…"))) return Fail("run settings");
  marlowen::RunSettingsDialog* dialog = nullptr;
  if (!WaitFor([&] { return (dialog = window.findChild<marlowen::RunSettingsDialog*>()) && dialog->isVisible(); },
               60000)) {
    return Fail("no run settings dialog");
  }
  dialog->findChild<QLineEdit*>(QStringLiteral("addsPerHour"))->setText(QStringLiteral("200"));
  dialog->findChild<QLineEdit*>(QStringLiteral("addsPerDay"))->setText(QStringLiteral("1000"));
  const bool shot = Shoot(dialog, out.filePath("12-run-settings.png"));
  dialog->reject();
  return shot ? 0 : 1;
}

// "标签满后换下一个标签" on a start of its own (`seller_tour docs next-tag`): the sample list,
// VIP会员 with room for five and 新客户 for six; the run passes through both into 回头客, and
// the picture shows the rows, the tag box and the status line saying where they went.
int NextTagWhenFull(const QDir& out) {
  marlowen::standin::MarketplaceOptions options;
  options.notice.popup = false;
  options.tags = "1001:老客户|1002:VIP会员|1003:新客户|1004:回头客";
  options.tagCapacities = {{"1002", 5}, {"1003", 6}};
  SellerSession session(options, marlowen::RunPauses{}, {marlowen::kDemoPort, marlowen::kDemoTlsPort});
  if (!session.SetupError().empty()) return Fail(session.SetupError().c_str());
  marlowen::MainWindow& window = session.Window();
  if (!session.WaitForLoginForm()) return Fail("no login form");
  if (!session.SignIn(U("demo-seller"), U("demo"))) return Fail("sign-in");
  session.AnswerFileDialogWith(QStringLiteral(MARLOWEN_SAMPLE_BUYERS));
  if (!session.ChooseMenuItem(U("导入旺旺"))) return Fail("import");
  if (!session.ChooseMenuItem(U("获取标签"))) return Fail("tag fetch");
  if (!ChooseFrom(window, U("任务"), U("标签满后换下一个标签"))) return Fail("next-tag item");
  if (!session.PickTag(1)) return Fail("tag pick");
  session.TypeInto("编辑框_线程", "3");
  BoxClicker boxes;
  if (!session.ChooseMenuItem(U("开始添加"))) return Fail("start");
  if (!WaitFor([&] { return boxes.Saw(U("处理完毕")); }, 180000)) return Fail("the run did not end");
  if (!WaitForRunThreads(session.Program().Crm(), 60000000)) return Fail("the run's threads did not end");
  ScrollToRow(window, 3);
  std::printf("next tag: %s / %s\n", qPrintable(ProgressLine(window)),
              marlowen::LocalToUtf8(session.Program().Controls().statusLine.Text()).c_str());
  return Shoot(&window, out.filePath("13-next-tag.png")) ? 0 : 1;
}

int Tour(const QDir& out) {
  marlowen::standin::MarketplaceOptions market;
  SellerSession session(market, marlowen::RunPauses{}, {marlowen::kDemoPort, marlowen::kDemoTlsPort});
  if (!session.SetupError().empty()) return Fail(session.SetupError().c_str());
  marlowen::MainWindow& window = session.Window();

  if (!session.WaitForLoginForm()) return Fail("no login form");
  if (!Shoot(&window, out.filePath("1-sign-in.png"))) return 1;
  if (!session.SignIn(U("demo-seller"), U("demo"))) return Fail("sign-in");

  session.AnswerFileDialogWith(QStringLiteral(MARLOWEN_SAMPLE_BUYERS));
  if (!session.ChooseMenuItem(U("导入旺旺"))) return Fail("import");
  if (!session.ChooseMenuItem(U("获取标签"))) return Fail("tag fetch");
  marlowen::NoticeWindow* notice = marlowen::OpenNoticePopup();
  if (notice == nullptr) return Fail("no notice pop-up after the tag fetch");
  if (!Shoot(notice, out.filePath("2-notice.png"))) return 1;
  QTest::mouseClick(notice->ClosePicture(), Qt::LeftButton);

  if (!session.PickTag(1)) return Fail("tag pick");
  session.TypeInto("编辑框_线程", "5");
  BoxClicker boxes;
  boxes.beforeAnswer = [&](QMessageBox* box) {
    if (box->text() == U("成功获取权限")) Shoot(box, out.filePath("3-rights.png"));
  };
  if (!session.ChooseMenuItem(U("开始添加"))) return Fail("start");
  if (!WaitFor([&] { return boxes.Saw(U("处理完毕")); }, 120000)) return Fail("the run did not end");
  if (!WaitForRunThreads(session.Program().Crm(), 60000000)) return Fail("the run's threads did not end");
  if (!Shoot(&window, out.filePath("4-finished-run.png"))) return 1;

  // The next day: the seller center's order export, with the buyers already done passed over.
  if (!ChooseFrom(window, U("任务"), U("跳过已完成的买家"))) return Fail("skip item");
  session.AnswerFileDialogWith(QStringLiteral(MARLOWEN_SAMPLE_ORDERS));
  boxes.beforeAnswer = [&](QMessageBox* box) {
    // The box with the list it filled.
    if (box->text().startsWith(U("已导入"))) {
      Shoot(window.frameGeometry().united(box->frameGeometry()), out.filePath("5-order-import.png"));
    }
  };
  if (!ChooseFrom(window, U("任务"), U("导入订单表格"))) return Fail("order import");
  if (!WaitFor([&] { return boxes.Texts().size() == 3; }, 60000)) return Fail("no box after the order import");
  boxes.beforeAnswer = nullptr;
  if (!session.ChooseMenuItem(U("开始添加"))) return Fail("skip run");
  // The seller goes to another window while the run goes on.
  QWidget elsewhere;
  elsewhere.setWindowTitle(QStringLiteral("another program"));
  elsewhere.setGeometry(900, 600, 300, 200);
  elsewhere.show();
  elsewhere.activateWindow();
  if (!WaitFor([&] { return elsewhere.isActiveWindow(); }, 60000)) return Fail("the other window never got the focus");
  if (!WaitFor([&] { return boxes.Texts().count(U("处理完毕")) == 2; }, 120000)) return Fail("the skip run did not end");
  if (!WaitForRunThreads(session.Program().Crm(), 60000000)) return Fail("the skip run's threads did not end");
  elsewhere.hide();
  // Down to today's buyers: the ones done yesterday passed over, the new ones worked.
  if (auto* list = window.findChild<QAbstractItemView*>(U("超级列表框1"))) list->scrollToBottom();
  if (!Shoot(&window, out.filePath("6-skip-run.png"))) return 1;
  if (!ShootScreenTop(&window, out.filePath("7-notification.png"))) return 1;
  window.activateWindow();
  if (const int failed = FullTagThenAnotherTag(session, boxes, out); failed != 0) return failed;
  return RunSettingsPicture(session, out);
}

}  // namespace

int main(int argc, char** argv) {
  // The desktop's buses as the program finds them, for its notifications.
  const marlowen::DesktopBuses buses = marlowen::SettleDesktopBuses();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  marlowen::ConnectDesktopBuses(buses);
  const bool nextTagOnly = argc == 3 && std::string(argv[2]) == "next-tag";
  if (argc != 2 && !nextTagOnly) {
    std::fprintf(stderr, "usage: seller_tour <folder for the pictures> [next-tag]\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.exists() && !QDir().mkpath(out.path())) return Fail("no folder for the pictures");
  // A run record of its own, empty: the pictures show a first day, whatever the user's
  // record holds, and the tour leaves that record as it was.
  QTemporaryDir dataHome;
  if (!dataHome.isValid()) return Fail("no folder for the run record");
  qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
  return nextTagOnly ? NextTagWhenFull(out) : Tour(out);
}
