// The run's record as the program puts it together: imports recorded as lists, statuses
// from the run's threads, the start-up line, "载入上次名单" after a restart, "导出结果",
// and a record that cannot be kept.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QFile>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <memory>
#include <thread>

#include "app/program/application.h"
#include "app/widgets/main_window.h"
#include "app/widgets/open_file_dialog.h"
#include "app/widgets/save_file_dialog.h"
#include "app/program/list_history.h"
#include "app/program/task_menu_controller.h"
#include "app/program/run_settings.h"
#include "app/widgets/run_settings_dialog.h"
#include "app/program/task_menu.h"
#include "app_test_support.h"
#include "crm/batch_state.h"
#include "support/list_recording.h"
#include "support/recorded_lists.h"
#include "support/texts.h"
#include "text/code_page.h"

namespace marlowen {
namespace {

using testing::OfflineSettings;
using testing::ScratchDir;
using testing::WaitFor;

using test::U;
using test::Local;

// Answers every box the window thread shows with `answer` and keeps its text and the name of its default button.
class AnsweringBoxes : public QObject {
 public:
  explicit AnsweringBoxes(QMessageBox::StandardButton answer) : answer_(answer) { startTimer(10); }
  QStringList texts;
  std::vector<QMessageBox::StandardButton> defaults;

 protected:
  void timerEvent(QTimerEvent*) override {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box->property("answered").toBool()) return;
    box->setProperty("answered", true);
    texts.append(box->text());
    defaults.push_back(box->standardButton(box->defaultButton()));
    QAbstractButton* button = box->button(answer_);
    (button != nullptr ? button : box->button(QMessageBox::Ok))->click();
  }

 private:
  QMessageBox::StandardButton answer_;
};

// Answers every box with OK.
class Boxes : public AnsweringBoxes {
 public:
  Boxes() : AnsweringBoxes(QMessageBox::Ok) {}
};

// One start of the program with its journal under `home` (the seller's data folder).
class Program {
 public:
  explicit Program(const std::string& home, bool show = true) {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home));
    app_ = std::make_unique<Application>(OfflineSettings());
    if (show) app_->Window()->Show();
    // The start-up line comes from a look at the record off the window thread.
    EXPECT_TRUE(WaitFor([&] { return app_->Tasks().StartupLookDone(); }));
  }
  ~Program() { app_.reset(); }
  Application& App() { return *app_; }
  ListControl& List() { return app_->Controls().buyerList; }
  MainWindowControls& Controls() { return app_->Controls(); }

  void Import(const std::string& path) {
    app_->Window()->FileDialog().SetChooser([path] { return std::optional<QString>(QString::fromStdString(path)); });
    app_->Window()->Menu()->actions().at(2)->trigger();
  }
  // Chooses "载入上次名单" and waits until the load has put the list in the window.
  bool Load() {
    if (!Choose("载入上次名单")) return false;
    return WaitFor([&] { return !app_->Tasks().Busy(); });
  }
  // Opens "任务" and closes it again: its check items then show the shop in the window.
  void ShowTaskMenu() {
    QMenuBar* bar = app_->Window()->menuBar();
    QMenu* menu = bar->actions().at(1)->menu();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    EXPECT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    menu->hide();
  }
  // Clicks "任务" in the menu bar, then the item.
  bool Choose(const char* item) {
    QMenuBar* bar = app_->Window()->menuBar();
    QMenu* menu = bar->actions().at(1)->menu();
    for (QAction* action : menu->actions()) {
      if (action->text() != U(item)) continue;
      QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
      if (!WaitFor([&] { return menu->isVisible(); })) return false;
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      return true;
    }
    return false;
  }
  // The item of "菜单" or "任务" as a click runs it.
  void Trigger(const char* item) {
    for (QAction* menu : app_->Window()->menuBar()->actions()) {
      for (QAction* action : menu->menu()->actions()) {
        if (action->text() == U(item)) return action->trigger();
      }
    }
    ADD_FAILURE() << "no item " << item;
  }
  // The seller selects `ranges` of rows in the list's view.
  void Select(const std::vector<RowRange>& ranges) {
    QTableView* view = app_->Window()->BuyerList();
    EXPECT_TRUE(WaitFor([&] { return view->model()->rowCount() == List().RowCount(); }));
    QItemSelection selection;
    for (const RowRange& r : ranges) selection.select(view->model()->index(r.first, 0), view->model()->index(r.last, 0));
    view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  QAction* SkipItem() { return SkipKnownBuyersItem(*app_->Window()->menuBar()->actions().at(1)->menu()); }
  std::vector<std::array<std::string, 4>> Rows() {
    std::vector<std::array<std::string, 4>> rows;
    for (int r = 0; r < List().RowCount(); ++r) {
      rows.push_back({List().CellText(r, 0), List().CellText(r, 1), List().CellText(r, 2), List().CellText(r, 3)});
    }
    return rows;
  }

 private:
  std::unique_ptr<Application> app_;
};

const TagChoice kVip{Utf8ToLocal("VIP会员"), "1002"};

// Writes an outcome the way a worker does: from a thread of its own, with the login name
// its requests carried.
void WorkerWrites(ListControl& list, int row, RowStep step, const std::string& text, const TagChoice& tag = kVip) {
  std::thread([&] {
    list.WriteOutcome({1, row, step, text, step == RowStep::kMemberGroup ? tag : TagChoice{}, "shop-one"});
  }).join();
}
constexpr RowStep kUpdate = RowStep::kMemberUpdate;
constexpr RowStep kGroup = RowStep::kMemberGroup;

// A worker's row that went through: added, then put into "VIP会员".
void WorkerAddsAndTags(ListControl& list, int row) {
  WorkerWrites(list, row, kUpdate, Local("添加成功"));
  WorkerWrites(list, row, kGroup, Local("标签成功"));
}

class TaskMenuControllerTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  std::string home_ = dir_.PathOf("data");
  std::string buyers_ = dir_.Write("buyers.txt", "alice\r\nbob\r\n" + Local("买家三") + "\r\n");
  // Two rows: the list still takes a second import after it.
  std::string twoBuyers_ = dir_.Write("two.txt", "alice\r\nbob\r\n");
};

TEST_F(TaskMenuControllerTest, RestartOffersTheUnfinishedListAndLoadsItToCarryOn) {
  {
    // The login name the next start fills in: its list is the one to offer.
    Program first(home_);
    first.Import(buyers_);
    ASSERT_EQ(first.List().RowCount(), 3);
    WorkerAddsAndTags(first.List(), 0);
    WorkerWrites(first.List(), 1, kUpdate, Local("添加失败"));
    WorkerWrites(first.List(), 1, kGroup, Local("标签失败"));
    // Row 2's worker has its member update and the program goes before the tag step, as a
    // crash or the seller would end it: the row is on record as never reached, so that
    // "继续添加" works it again rather than leave it added without a tag status for good.
    WorkerWrites(first.List(), 2, kUpdate, Local("添加成功"));
  }
  {
    Program second(home_);
    EXPECT_EQ(LocalToUtf8(second.Controls().statusLine.Text()), "上次名单剩1行未完成，可载入");
    ASSERT_TRUE(second.Load());
    const std::vector<std::array<std::string, 4>> expected = {
        {"1", "alice", Local("添加成功"), Local("标签成功")},
        {"2", "bob", Local("添加失败"), Local("标签失败")},
        {"3", Local("买家三"), "", ""},
    };
    EXPECT_EQ(second.Rows(), expected);
    // What the record knew of each row comes back with it; a row never handled stays so.
    const JournalRow done = second.App().Tasks().Store().RowDetails(0);
    EXPECT_NE(done.handledAt, 0);
    EXPECT_EQ(done.tries, 1);
    EXPECT_EQ(LocalToUtf8(done.tagName), "VIP会员");
    const JournalRow untouched = second.App().Tasks().Store().RowDetails(2);
    EXPECT_EQ(untouched.handledAt, 0);
    EXPECT_EQ(untouched.tries, 0);
    EXPECT_EQ(second.Controls().statusLine.Text(), "");
    // Loading twice does not stack a second copy on the list, and says why.
    {
      Boxes boxes;
      ASSERT_TRUE(second.Choose("载入上次名单"));
      ASSERT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }));
      EXPECT_EQ(boxes.texts.first(), U("载入上次名单只能在名单为空时使用"));
      EXPECT_EQ(second.List().RowCount(), 3);
    }
    // Carrying on writes into the same list of the record.
    WorkerAddsAndTags(second.List(), 2);
    second.App().Tasks().Store().Flush();
  }
  Program third(home_);
  EXPECT_EQ(third.Controls().statusLine.Text(), "") << "nothing is left to do";
  ASSERT_TRUE(third.Load());
  EXPECT_EQ(third.List().RowCount(), 0);
  EXPECT_EQ(LocalToUtf8(third.Controls().statusLine.Text()), "没有未完成的名单");

  // The list as the record holds it: one list, named after the file, with the shop.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home_ + "/marlowen/journal.sqlite3").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT file_name, login_name, (SELECT count(*) FROM rows) FROM lists", -1,
                               &statement, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                        static_cast<std::size_t>(sqlite3_column_bytes(statement, 0))),
            buyers_);
  EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(statement, 1)),
                        static_cast<std::size_t>(sqlite3_column_bytes(statement, 1))),
            "demo-seller");
  EXPECT_EQ(sqlite3_column_int(statement, 2), 3);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << "one import, one list";
  sqlite3_finalize(statement);
  sqlite3_close(db);

  // Like the start-up's line, the load's holds only while the list stays as it was.
  third.Import(buyers_);
  EXPECT_EQ(LocalToUtf8(third.Controls().statusLine.Text()), "");
}

// The start-up line counts what "载入上次名单" would load: the last unfinished list, not
// every list of the record; it goes once the list holds rows, and loading then says why not.
TEST_F(TaskMenuControllerTest, StartupLineCountsTheListThatLoadsAndGoesWithTheFirstRow) {
  {
    Program first(home_);
    first.Import(twoBuyers_);
    // A second list, from a UTF-16 file, with its own unfinished rows.
    std::string utf16 = "\xFF\xFE";
    for (const char16_t c : std::u16string(u"张三丰\r\ncarol\r\n")) {
      utf16.push_back(static_cast<char>(c & 0xFF));
      utf16.push_back(static_cast<char>(c >> 8));
    }
    const std::string second = dir_.Write("utf16.txt", utf16);
    first.Import(second);
    ASSERT_EQ(first.List().RowCount(), 4);
    WorkerWrites(first.List(), 3, kUpdate, Local("添加失败"));
    WorkerWrites(first.List(), 3, kGroup, Local("标签失败"));
  }
  Program second(home_);
  EXPECT_EQ(LocalToUtf8(second.Controls().statusLine.Text()), "上次名单剩1行未完成，可载入");
  const std::string other = dir_.Write("other.txt", "carol\n");
  second.Import(other);
  EXPECT_EQ(second.Controls().statusLine.Text(), "") << "nothing to load into a list that holds rows";
  Boxes boxes;
  ASSERT_TRUE(second.Choose("载入上次名单"));
  ASSERT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }));
  EXPECT_EQ(boxes.texts.first(), U("载入上次名单只能在名单为空时使用"));
  ASSERT_EQ(second.List().RowCount(), 1);
  EXPECT_EQ(second.List().CellText(0, 1), "carol");
}

TEST_F(TaskMenuControllerTest, LoadGivesBackTheLastListExactly) {
  std::string utf16 = "\xFF\xFE";
  for (const char16_t c : std::u16string(u"张三丰\r\ncarol\r\n")) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  const std::string file = dir_.Write("utf16.txt", utf16);
  {
    Program first(home_);
    first.Import(twoBuyers_);
    first.Import(file);
    ASSERT_EQ(first.List().RowCount(), 4);
    WorkerWrites(first.List(), 3, kUpdate, Local("添加失败"));
    WorkerWrites(first.List(), 3, kGroup, Local("标签失败"));
  }
  Program second(home_);
  ASSERT_TRUE(second.Load());
  const std::vector<std::array<std::string, 4>> expected = {
      {"1", Local("张三丰"), "", ""},
      {"2", "carol", Local("添加失败"), Local("标签失败")},
  };
  EXPECT_EQ(second.Rows(), expected);
}

// A record that cannot be kept: one box says so and why once the window is up, and the
// seller goes on working without it.
// A record of an older version is brought up to date behind the window: the window is
// there at once, and a command that would write to the record waits with a box until the
// record is ready; then it works, and the start-up line names the old list.
TEST_F(TaskMenuControllerTest, AnOlderRecordIsBroughtUpToDateWhileTheWindowWorksAndItsCommandsWait) {
  ASSERT_TRUE(testing::WriteRecordedLists(home_, 2, 20000));
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home_));
  Boxes boxes;
  Application app(OfflineSettings());
  app.Window()->Show();
  ListControl& list = app.Controls().buyerList;
  // Asked before the window thread has turned once: whatever the update's own thread has
  // done by now, the window has not yet been told that the record is ready.
  app.Window()->FileDialog().SetChooser([this] { return std::optional<QString>(QString::fromStdString(buyers_)); });
  app.Window()->Menu()->actions().at(2)->trigger();
  ASSERT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }));
  EXPECT_EQ(boxes.texts.first(), U("运行记录正在整理，请稍候"));
  EXPECT_EQ(list.RowCount(), 0);

  ASSERT_TRUE(WaitFor([&] { return app.Tasks().StartupLookDone(); }));
  EXPECT_EQ(app.Controls().statusLine.Text(), Local("上次名单剩20000行未完成，可载入"));
  app.Window()->Menu()->actions().at(2)->trigger();
  EXPECT_EQ(list.RowCount(), 3);
  EXPECT_EQ(boxes.texts.size(), 1);
}

TEST_F(TaskMenuControllerTest, RecordThatCannotBeKeptSaysSoOnceAndTheWindowWorks) {
  struct Case {
    const char* name;
    std::function<std::string(ScratchDir&)> home;
  };
  const Case cases[] = {
      // A file where the data folder should be: nothing can be made under it (root
      // ignores a folder's permission bits, so those would prove nothing here).
      {"folder cannot be written", [](ScratchDir& d) { return d.Write("not-a-folder", "x"); }},
      {"database file is garbage",
       [](ScratchDir& d) {
         std::filesystem::create_directories(d.PathOf("garbage") + "/marlowen");
         d.Write("garbage/marlowen/journal.sqlite3", std::string(8192, '\x5a') + "no database here");
         return d.PathOf("garbage");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = c.home(dir_);
    Boxes boxes;
    // The start-up keeps the window hidden while it asks its own questions: no box before
    // the window is up.
    Program program(home, false);
    QTest::qWait(100);
    EXPECT_TRUE(boxes.texts.isEmpty());
    program.App().Window()->Show();
    ASSERT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_TRUE(boxes.texts.first().startsWith(U("运行记录已关闭："))) << boxes.texts.first().toStdString();
    EXPECT_GT(boxes.texts.first().size(), U("运行记录已关闭：。程序照常工作，只是不再记录。").size())
        << "the reason is missing";
    program.Import(buyers_);
    EXPECT_EQ(program.List().RowCount(), 3);
    WorkerWrites(program.List(), 0, kUpdate, Local("添加成功"));
    EXPECT_EQ(program.List().CellText(0, 2), Local("添加成功"));
    QTest::qWait(100);
    EXPECT_EQ(boxes.texts.size(), 1) << boxes.texts.join(" / ").toStdString();
    // Skipping needs the record: its item cannot be taken.
    QAction* skip = program.SkipItem();
    EXPECT_FALSE(skip->isEnabled());
    EXPECT_FALSE(skip->isChecked());
    program.App().Tasks().SetSkipKnownBuyers(true);
    EXPECT_FALSE(skip->isChecked());
    EXPECT_FALSE(program.App().Crm().knownDone);
  }
}

// "运行设置…" shows the settings of the shop in "登录旺旺", empty for no limit and resume on
// at first; it refuses what is no cap and keeps the rest for that shop alone, across starts.
TEST_F(TaskMenuControllerTest, RunSettingsAreEachShopsAndRefuseWhatIsNoCap) {
  const auto open = [](Program& program) -> RunSettingsDialog* {
    if (!program.Choose("运行设置…")) return nullptr;
    RunSettingsDialog* dialog = nullptr;
    WaitFor([&] { return (dialog = program.App().Window()->findChild<RunSettingsDialog*>()) && dialog->isVisible(); });
    return dialog;
  };
  const auto confirm = [](RunSettingsDialog* dialog) {
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  };
  {
    Program first(home_);
    first.Controls().loginName.SetText("shop-one:客服1");
    RunSettingsDialog* dialog = open(first);
    ASSERT_NE(dialog, nullptr);
    auto* perHour = dialog->findChild<QLineEdit*>(QStringLiteral("addsPerHour"));
    auto* perDay = dialog->findChild<QLineEdit*>(QStringLiteral("addsPerDay"));
    auto* resume = dialog->findChild<QCheckBox*>(QStringLiteral("resumeAfterOutage"));
    auto* problem = dialog->findChild<QLabel*>(QStringLiteral("problem"));
    ASSERT_TRUE(perHour && perDay && resume && problem);
    EXPECT_EQ(perHour->text(), QString());
    EXPECT_EQ(perDay->text(), QString());
    EXPECT_TRUE(resume->isChecked());
    // What is no cap is refused, with the box it is in named, and nothing is kept.
    for (const char* wrong : {"abc", "0", "-5", "1.5", "30个", "2000000"}) {
      perHour->setText(U(wrong));
      confirm(dialog);
      EXPECT_TRUE(dialog->isVisible()) << wrong;
      EXPECT_TRUE(problem->text().contains(U("每小时最多添加"))) << wrong;
    }
    perHour->setText(U("５０"));  // full-width digits, as a Chinese input method gives them
    perDay->setText(U("abc"));
    confirm(dialog);
    EXPECT_TRUE(problem->text().contains(U("每天最多添加")));
    perDay->setText(QString());
    resume->setChecked(false);
    confirm(dialog);
    EXPECT_TRUE(WaitFor([&] { return !first.App().Window()->findChild<RunSettingsDialog*>(); }));
    const RunSettings kept = ReadRunSettings(first.App().Tasks().Store(), "shop-one");
    EXPECT_EQ(kept.addsPerHour, 50);
    EXPECT_EQ(kept.addsPerDay, 0);
    EXPECT_FALSE(kept.resumeAfterOutage);
    // The runs read the same for the shop, and the defaults for another.
    ASSERT_TRUE(first.App().Crm().runSettings);
    EXPECT_EQ(first.App().Crm().runSettings("shop-one").addsPerHour, 50);
    const RunSettings other = first.App().Crm().runSettings("shop-two");
    EXPECT_EQ(other.addsPerHour, 0);
    EXPECT_EQ(other.addsPerDay, 0);
    EXPECT_TRUE(other.resumeAfterOutage);
    // Cancel keeps what was there.
    dialog = open(first);
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("addsPerHour"))->setText(U("7"));
    dialog->reject();
  }
  Program second(home_);
  second.Controls().loginName.SetText("shop-one");
  RunSettingsDialog* dialog = open(second);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("addsPerHour"))->text(), U("50"));
  EXPECT_FALSE(dialog->findChild<QCheckBox*>(QStringLiteral("resumeAfterOutage"))->isChecked());
  dialog->reject();
  second.Controls().loginName.SetText("shop-two");
  dialog = open(second);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("addsPerHour"))->text(), QString());
  EXPECT_TRUE(dialog->findChild<QCheckBox*>(QStringLiteral("resumeAfterOutage"))->isChecked());
  dialog->reject();
}

// "跳过已完成的买家" is off at first, kept in the record across starts, and while on it hands
// the runs the record's answer.
TEST_F(TaskMenuControllerTest, SkipChoiceIsKeptAcrossStartsAndAsksTheRecord) {
  {
    Program first(home_);
    QAction* skip = first.SkipItem();
    EXPECT_TRUE(skip->isEnabled());
    EXPECT_FALSE(skip->isChecked());
    EXPECT_FALSE(first.App().Crm().knownDone);
    first.Controls().loginName.SetText("shop-one");
    first.Import(buyers_);
    WorkerAddsAndTags(first.List(), 0);
    ASSERT_TRUE(first.Choose("跳过已完成的买家"));
    EXPECT_TRUE(skip->isChecked());
    ASSERT_TRUE(first.App().Crm().knownDone);
    EXPECT_EQ(first.App().Crm().knownDone("shop-one", "1002", {"alice", "bob"}), (std::vector<bool>{true, false}));
  }
  {
    Program second(home_);
    // The choice is the shop's: with no login name typed it is off.
    EXPECT_FALSE(second.SkipItem()->isChecked());
    EXPECT_FALSE(second.App().Crm().knownDone);
    // A sub-account of the shop has the shop's choice, as the menu shows it.
    second.Controls().loginName.SetText("shop-one:客服1");
    second.ShowTaskMenu();
    EXPECT_TRUE(second.SkipItem()->isChecked());
    ASSERT_TRUE(second.App().Crm().knownDone);
    EXPECT_EQ(second.App().Crm().knownDone("shop-one", "1002", {"alice"}), std::vector<bool>{true});
    ASSERT_TRUE(second.Choose("跳过已完成的买家"));
    EXPECT_FALSE(second.SkipItem()->isChecked());
    EXPECT_FALSE(second.App().Crm().knownDone);
  }
  Program third(home_);
  third.Controls().loginName.SetText("shop-one");
  third.ShowTaskMenu();
  EXPECT_FALSE(third.SkipItem()->isChecked());
  EXPECT_FALSE(third.App().Crm().knownDone);
}

// One command changes the list at a time. An import lets the window's events through as
// it goes; a command given meanwhile that would change the list or start a run says one
// box and does nothing (but "开始添加" during "导入旺旺", whose run takes the rows as they
// come), so the list, and the record a restart loads, hold the import's rows alone, each
// once and in order.
TEST_F(TaskMenuControllerTest, CommandsThatWouldChangeTheListWaitForAnImport) {
  // Yesterday's order export and today's, wide rows as the seller center writes them (the
  // reading takes a while before the first row is appended), long enough for a load's steps.
  constexpr int kOrders = 30000;
  const auto orderExport = [this](const std::string& name, const std::string& buyer) {
    std::string csv = Local("订单编号,买家会员名,收货地址,买家留言\r\n");
    const std::string wide = "," + std::string(150, 'x') + "," + std::string(60, 'y') + "\r\n";
    for (int i = 0; i < kOrders; ++i) csv += "=\"" + std::to_string(i) + "\"," + buyer + std::to_string(i) + wide;
    return dir_.Write(name, csv);
  };
  const std::string yesterday = orderExport("yesterday.csv", "y");
  const std::string orderFile = orderExport("orders.csv", "o");
  struct Case {
    const char* import;
    const char* during;
    const char* box;
  };
  const Case cases[] = {
      {"导入订单表格", "导入旺旺", "正在导入订单表格，请稍候再试"},
      {"导入订单表格", "载入上次名单", "正在导入订单表格，请稍候再试"},
      {"导入订单表格", "导入订单表格", "正在导入订单表格，请稍候再试"},
      {"导入订单表格", "开始添加", "正在导入订单表格，请稍候再试"},
      {"导入订单表格", "继续添加", "正在导入订单表格，请稍候再试"},
      {"导入订单表格", "重试失败", "正在导入订单表格，请稍候再试"},
      {"导入旺旺", "导入旺旺", "正在导入旺旺，请稍候再试"},
      {"导入旺旺", "导入订单表格", "正在导入旺旺，请稍候再试"},
      {"导入旺旺", "载入上次名单", "正在导入旺旺，请稍候再试"},
      // "开始添加" may begin while the buyers come in: it goes on to its own check (no tag
      // is picked here), not to the import's box.
      {"导入旺旺", "开始添加", "请先获取标签并选择一个标签"},
  };
  int life = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.import) + " + " + c.during);
    const std::string home = dir_.PathOf("home" + std::to_string(++life));
    {
      // An earlier life left a long list to load.
      Program earlier(home);
      Boxes boxes;
      earlier.App().OrderFileDialog().SetChooser([&] { return std::optional<QString>(QString::fromStdString(yesterday)); });
      earlier.Trigger("导入订单表格");
      ASSERT_EQ(earlier.List().RowCount(), kOrders);
    }
    std::vector<std::array<std::string, 4>> imported;
    {
      Program program(home);
      program.App().Window()->FileDialog().SetChooser(
          [this] { return std::optional<QString>(QString::fromStdString(buyers_)); });
      program.App().OrderFileDialog().SetChooser([&] { return std::optional<QString>(QString::fromStdString(orderFile)); });
      Boxes boxes;
      bool importReturned = false;
      bool duringImport = false;
      QTimer::singleShot(0, [&] {
        duringImport = !importReturned;
        program.Trigger(c.during);
      });
      program.Trigger(c.import);
      importReturned = true;
      ASSERT_TRUE(duringImport) << "the import never let the command through";
      // The refusal's box came and went inside the import; a load would still go on.
      ASSERT_TRUE(WaitFor([&] { return !program.App().Tasks().Busy(); }));
      EXPECT_EQ(boxes.texts.count(U(c.box)), 1) << boxes.texts.join(" / ").toStdString();
      imported = program.Rows();
      const bool orderImport = std::string(c.import) == "导入订单表格";
      EXPECT_EQ(imported.size(), orderImport ? std::size_t{kOrders} : 3u);
      const std::string buyers[] = {"alice", "bob", Local("买家三")};
      for (std::size_t row = 0; row < imported.size() && row < (orderImport ? kOrders : 3u); ++row) {
        const std::string id = orderImport ? "o" + std::to_string(row) : buyers[row];
        EXPECT_EQ(imported[row][0], std::to_string(row + 1)) << row;
        EXPECT_EQ(imported[row][1], id) << row;
        if (HasFailure()) break;
      }
    }
    // What the record kept is what the window showed.
    Program after(home);
    ASSERT_TRUE(after.Load());
    EXPECT_EQ(after.Rows(), imported);
  }
}

TEST_F(TaskMenuControllerTest, ExportWritesTheChosenKindAndReadsBackAsTheList) {
  Program program(home_);
  program.Import(buyers_);
  WorkerAddsAndTags(program.List(), 0);
  WorkerWrites(program.List(), 2, kUpdate, Local("添加失败"));
  WorkerWrites(program.List(), 2, kGroup, Local("标签失败"));

  struct Case {
    std::string answer;
    bool xlsxPicked;
    std::string written;
  };
  const Case cases[] = {
      {dir_.PathOf("out.xlsx"), false, dir_.PathOf("out.xlsx")},
      {dir_.PathOf("plain"), true, dir_.PathOf("plain.xlsx")},
      {dir_.PathOf("sheet"), false, dir_.PathOf("sheet.csv")},
      // Chinese, blanks, quotes and a shell's and a spreadsheet's special marks.
      {dir_.PathOf("结果 'a\"b;c=1.csv"), false, dir_.PathOf("结果 'a\"b;c=1.csv")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    program.App().Tasks().ExportDialog().SetChooser([&](bool& xlsx) {
      xlsx = c.xlsxPicked;
      return std::optional<QString>(QString::fromStdString(c.answer));
    });
    Boxes boxes;
    ASSERT_TRUE(program.Choose("导出结果"));
    ASSERT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_TRUE(boxes.texts.first().startsWith(U("已导出3行"))) << boxes.texts.first().toStdString();
    ASSERT_TRUE(std::filesystem::exists(c.written));
    // The box names the file that was written, as the seller can find it.
    EXPECT_TRUE(boxes.texts.first().endsWith(QString::fromStdString(c.written))) << boxes.texts.first().toStdString();
  }

  // The workbook as a spreadsheet program reads it.
  QProcess reader;
  reader.start(QStringLiteral(MARLOWEN_PYTHON), {"-c",
                           "import openpyxl,sys\n"
                           "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
                           "for r in ws.iter_rows(values_only=True): print('|'.join('' if v is None else str(v) for v in r[:5]))",
                           QString::fromStdString(dir_.PathOf("out.xlsx"))});
  ASSERT_TRUE(reader.waitForFinished(30000));
  ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
  QStringList lines = QString::fromUtf8(reader.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4) << lines.join(" / ").toStdString();
  lines.removeFirst();  // the headings
  EXPECT_EQ(lines, (QStringList{U("1|alice|添加成功|标签成功|VIP会员"), U("2|bob|||"), U("3|买家三|添加失败|标签失败|VIP会员")}));

  // The text file: UTF-8 with its mark, the same rows.
  QFile csv(QString::fromStdString(dir_.PathOf("sheet.csv")));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QByteArray bytes = csv.readAll();
  EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  EXPECT_TRUE(QString::fromUtf8(bytes).contains(U("3,买家三,添加失败,标签失败")));

  // Cancelled: nothing written, nothing said.
  program.App().Tasks().ExportDialog().SetChooser([](bool&) { return std::optional<QString>(); });
  Boxes boxes;
  ASSERT_TRUE(program.Choose("导出结果"));
  QTest::qWait(100);
  EXPECT_TRUE(boxes.texts.isEmpty());
}

// The export's box names a file that GBK cannot spell whole (an emoji, Korean) as written,
// not with a "?" for each character the local code page lacks.
TEST_F(TaskMenuControllerTest, ExportBoxNamesAFileGbkCannotSpell) {
  Program program(home_);
  program.Import(buyers_);
  const std::string name = dir_.PathOf("结果 😀 결과.csv");
  program.App().Tasks().ExportDialog().SetChooser([&](bool&) { return std::optional<QString>(QString::fromStdString(name)); });
  Boxes boxes;
  ASSERT_TRUE(program.Choose("导出结果"));
  ASSERT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }));
  ASSERT_TRUE(std::filesystem::exists(name));
  EXPECT_EQ(boxes.texts.first(), U("已导出3行：") + QString::fromStdString(name));
}

// Each row the record's query gives, its columns joined by "|".
std::vector<std::string> QueryRecord(const std::string& home, const char* sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2((home + "/marlowen/journal.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      if (column > 0) row += "|";
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      row += bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// "导出结果" to a CSV file: its lines after the headings, as UTF-8, up to the tag's column.
QStringList ExportedLines(Program& program, const std::string& path) {
  program.App().Tasks().ExportDialog().SetChooser([&](bool& xlsx) {
    xlsx = false;
    return std::optional<QString>(QString::fromStdString(path));
  });
  Boxes boxes;
  EXPECT_TRUE(program.Choose("导出结果"));
  EXPECT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }));
  QFile csv(QString::fromStdString(path));
  EXPECT_TRUE(csv.open(QIODevice::ReadOnly));
  QStringList lines = QString::fromUtf8(csv.readAll()).split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
  if (!lines.isEmpty()) lines.removeFirst();
  for (QString& line : lines) line = line.section(',', 0, 4);
  return lines;
}

// "清空名单" asks first when rows are left to do, with "确定" the default; the list the
// record keeps comes back through "载入上次名单"; "导入旺旺" takes a new file as on a fresh
// start, as a list of its own, and no outcome or detail of the old list reaches its rows.
TEST_F(TaskMenuControllerTest, ClearedListStaysInTheRecordAndTheNextImportIsAListOfItsOwn) {
  Program program(home_);
  program.Controls().loginName.SetText("shop-one");
  program.Import(buyers_);
  WorkerAddsAndTags(program.List(), 0);
  program.Controls().addedCount.SetText(Local("已添加1个"));
  program.Controls().statusLine.SetText(Local("网络访问受限，先歇一分钟"));
  const QString question = U("名单中还有2个买家未处理，清空后可在“历史名单”中重新载入。确定清空吗？");
  {
    AnsweringBoxes boxes(QMessageBox::Cancel);
    ASSERT_TRUE(program.Choose("清空名单"));
    ASSERT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_EQ(boxes.texts, QStringList{question});
    EXPECT_EQ(boxes.defaults, std::vector<QMessageBox::StandardButton>{QMessageBox::Ok}) << "“确定” answers Enter";
    EXPECT_EQ(program.List().RowCount(), 3) << "cancelled: the list stays";
  }
  {
    AnsweringBoxes boxes(QMessageBox::Ok);
    ASSERT_TRUE(program.Choose("清空名单"));
    ASSERT_TRUE(WaitFor([&] { return program.List().RowCount() == 0; }));
    EXPECT_EQ(boxes.texts, QStringList{question});
  }
  EXPECT_EQ(program.Controls().addedCount.Text(), "");
  EXPECT_EQ(program.Controls().statusLine.Text(), "");
  EXPECT_TRUE(WaitFor([&] { return program.App().Window()->BuyerList()->model()->rowCount() == 0; }));

  // Three rows would have refused it: after the clear it takes the file.
  program.Import(twoBuyers_);
  ASSERT_EQ(program.Rows(), (std::vector<std::array<std::string, 4>>{{"1", "alice", "", ""}, {"2", "bob", "", ""}}));
  EXPECT_EQ(program.App().Tasks().Store().RowDetails(0).handledAt, 0) << "the old row 0's outcome came along";
  WorkerWrites(program.List(), 0, kUpdate, Local("添加失败"));
  WorkerWrites(program.List(), 0, kGroup, Local("标签失败"));
  WorkerWrites(program.List(), 1, kUpdate, Local("添加失败"));
  WorkerWrites(program.List(), 1, kGroup, Local("标签失败"));
  program.App().Tasks().Store().Flush();
  EXPECT_EQ(QueryRecord(home_, "SELECT list_id, idx, wangwang, add_status FROM rows ORDER BY list_id, idx"),
            (std::vector<std::string>{"1|0|alice|" + Local("添加成功"), "1|1|bob|", "1|2|" + Local("买家三") + "|",
                                      "2|0|alice|" + Local("添加失败"), "2|1|bob|" + Local("添加失败")}));

  // The new list has nothing left to do: cleared without a question, and the one to load
  // is the first.
  {
    AnsweringBoxes boxes(QMessageBox::Cancel);
    ASSERT_TRUE(program.Choose("清空名单"));
    ASSERT_TRUE(WaitFor([&] { return program.List().RowCount() == 0; }));
    EXPECT_TRUE(boxes.texts.isEmpty());
  }
  ASSERT_TRUE(program.Load());
  EXPECT_EQ(program.Rows(), (std::vector<std::array<std::string, 4>>{{"1", "alice", Local("添加成功"), Local("标签成功")},
                                                                    {"2", "bob", "", ""},
                                                                    {"3", Local("买家三"), "", ""}}));
  EXPECT_EQ(LocalToUtf8(program.App().Tasks().Store().RowDetails(0).tagName), "VIP会员");
  EXPECT_EQ(QueryRecord(home_, "SELECT count(*) FROM lists"), std::vector<std::string>{"2"});
}

// Neither command works on the list while a run does: one box says so and the rows stay.
TEST_F(TaskMenuControllerTest, ClearAndDeleteWaitUntilNoRunGoesOn) {
  Program program(home_);
  program.Import(buyers_);
  BatchState& batch = *program.App().Crm().batch;
  {
    std::lock_guard lock(batch.lock);
    batch.run = std::make_shared<marlowen::Run>();
  }
  for (const char* command : {"清空名单", "删除选中行"}) {
    SCOPED_TRACE(command);
    program.Select({{0, 0}});
    AnsweringBoxes boxes(QMessageBox::Ok);
    ASSERT_TRUE(program.Choose(command));
    ASSERT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }));
    QTest::qWait(50);
    EXPECT_EQ(boxes.texts, QStringList{U("正在添加，请先停止添加")});
    EXPECT_EQ(program.List().RowCount(), 3);
  }
  {
    std::lock_guard lock(batch.lock);
    batch.run->end = RunEnd::kStopped;
  }
  program.Select({{0, 0}});
  AnsweringBoxes boxes(QMessageBox::Ok);
  ASSERT_TRUE(program.Choose("删除选中行"));
  ASSERT_TRUE(WaitFor([&] { return program.List().RowCount() == 2; }));
  EXPECT_EQ(boxes.texts, QStringList{U("确定删除选中的1行吗？它们会从名单和运行记录中删去，不能恢复。")});
}

// Rows taken out leave the window's list, the export and the record: a restart does not
// bring them back. The rows that stay keep their numbers, and later outcomes land on the
// rows they were written to, also in a list loaded back with gaps. The buyers a deleted row
// made known stay known.
TEST_F(TaskMenuControllerTest, DeletedRowsAreGoneFromTheExportAndAfterARestart) {
  const std::string five = dir_.Write("five.txt", "a1\r\na2\r\na3\r\na4\r\na5\r\n");
  {
    Program program(home_);
    program.Controls().loginName.SetText("shop-one");
    program.Import(five);
    for (const int row : {0, 1}) {
      WorkerAddsAndTags(program.List(), row);
    }
    program.Select({{1, 1}, {3, 3}});
    EXPECT_EQ(program.List().SelectedRanges(), (std::vector<RowRange>{{1, 1}, {3, 3}}));
    {
      Boxes boxes;
      ASSERT_TRUE(program.Choose("删除选中行"));
      ASSERT_TRUE(WaitFor([&] { return program.List().RowCount() == 3; }));
      EXPECT_EQ(boxes.texts.first(), U("确定删除选中的2行吗？它们会从名单和运行记录中删去，不能恢复。"));
    }
    EXPECT_TRUE(WaitFor([&] { return program.App().Window()->BuyerList()->model()->rowCount() == 3; }));
    // a5 moved up to row 2: its outcome is its own.
    WorkerWrites(program.List(), 2, kUpdate, Local("添加失败"));
    WorkerWrites(program.List(), 2, kGroup, Local("标签失败"));
    EXPECT_EQ(ExportedLines(program, dir_.PathOf("first.csv")),
              (QStringList{U("1,a1,添加成功,标签成功,VIP会员"), U("3,a3,,,"), U("5,a5,添加失败,标签失败,VIP会员")}))
        << "the details follow their rows";
    EXPECT_EQ(program.App().Tasks().Store().KnownDone("shop-one", "1002", {"a2"}), std::vector<bool>{true});
  }
  {
    Program program(home_);
    program.Controls().loginName.SetText("shop-one");  // its list is the shop's
    ASSERT_TRUE(program.Load());
    EXPECT_EQ(program.Rows(), (std::vector<std::array<std::string, 4>>{{"1", "a1", Local("添加成功"), Local("标签成功")},
                                                                      {"3", "a3", "", ""},
                                                                      {"5", "a5", Local("添加失败"), Local("标签失败")}}));
    EXPECT_EQ(program.App().Tasks().Store().KnownDone("shop-one", "1002", {"a2"}), std::vector<bool>{true})
        << "a deleted row's buyer stays known";
    // Loaded with gaps, a row taken out again, and an outcome after it.
    program.Select({{0, 0}});
    Boxes boxes;
    ASSERT_TRUE(program.Choose("删除选中行"));
    ASSERT_TRUE(WaitFor([&] { return program.List().RowCount() == 2; }));
    WorkerAddsAndTags(program.List(), 1);
  }
  Program program(home_);
  program.Controls().loginName.SetText("shop-one");
  ASSERT_TRUE(program.Load());
  EXPECT_EQ(program.Rows(), (std::vector<std::array<std::string, 4>>{{"3", "a3", "", ""},
                                                                    {"5", "a5", Local("添加成功"), Local("标签成功")}}));
  EXPECT_EQ(ExportedLines(program, dir_.PathOf("second.csv")),
            (QStringList{U("3,a3,,,"), U("5,a5,添加成功,标签成功,VIP会员")}));
}

// A failed export's box says why in the seller's words, whichever kind was written.
TEST_F(TaskMenuControllerTest, ExportFailureBoxSaysWhyInChinese) {
  Program program(home_);
  program.Import(buyers_);
  for (const char* name : {"gone/out.csv", "gone/out.xlsx"}) {
    const std::string path = dir_.PathOf(name);
    program.App().Tasks().ExportDialog().SetChooser([&](bool&) { return std::optional<QString>(QString::fromStdString(path)); });
    Boxes boxes;
    ASSERT_TRUE(program.Choose("导出结果"));
    ASSERT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_EQ(boxes.texts.first(), U("导出失败：无法写入 ") + QString::fromStdString(path) + U("（文件夹不存在或已被移走，请重新选择位置）"));
  }
}

}  // namespace
}  // namespace marlowen

namespace marlowen {
namespace {

// "历史名单…" of a program: opens it and waits until every list is in.
HistoryDialog* OpenHistory(Program& program) {
  if (!program.Choose("历史名单…")) return nullptr;
  ListHistory& history = program.App().Tasks().History();
  if (!WaitFor([&] { return history.Dialog() != nullptr && history.Complete(); })) return nullptr;
  return history.Dialog();
}

void Click(HistoryDialog& dialog, const char* button) {
  for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
    if (b->text() == U(button)) return b->click();
  }
  ADD_FAILURE() << "no button " << button;
}

// A finished list of yesterday's program, loaded from the history and exported again
// without loading it: the rows as they were, with their tag.
TEST_F(TaskMenuControllerTest, HistoryLoadsAndExportsAnOldFinishedList) {
  {
    Program first(home_);
    first.Controls().loginName.SetText("shop-one");
    first.Import(buyers_);
    for (int row = 0; row < 3; ++row) {
      WorkerWrites(first.List(), row, kUpdate, Local(row == 1 ? "添加失败" : "添加成功"));
      WorkerWrites(first.List(), row, kGroup, Local(row == 1 ? "标签失败" : "标签成功"));
    }
  }
  Program second(home_);
  second.Controls().loginName.SetText("shop-one");
  HistoryDialog* dialog = OpenHistory(second);
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(dialog->Table()->model()->rowCount(), 1);
  const HistoryLine line = dialog->LineAt(0);
  EXPECT_EQ(line.rows, 3);
  EXPECT_EQ(line.added, 2);
  EXPECT_EQ(line.failed, 1);
  EXPECT_EQ(line.unfinished, 0);
  EXPECT_EQ(line.tags, U("VIP会员"));
  dialog->Table()->selectRow(0);

  const std::string csv = dir_.PathOf("again.csv");
  second.App().Tasks().ExportDialog().SetChooser([&](bool&) { return std::optional<QString>(QString::fromStdString(csv)); });
  {
    Boxes boxes;
    Click(*dialog, "导出");
    ASSERT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_TRUE(boxes.texts.first().startsWith(U("已导出3行"))) << boxes.texts.first().toStdString();
  }
  EXPECT_EQ(second.List().RowCount(), 0) << "exported without loading";
  QFile file(QString::fromStdString(csv));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4) << lines.join(" / ").toStdString();
  for (int row = 1; row <= 3; ++row) {
    const QStringList cells = lines[row].split(',');
    ASSERT_GE(cells.size(), 5) << lines[row].toStdString();
    EXPECT_EQ(cells.mid(0, 5).join(','), row == 2 ? U("2,bob,添加失败,标签失败,VIP会员")
                                                  : QString::number(row) + U(row == 1 ? ",alice,添加成功,标签成功,VIP会员"
                                                                                      : ",买家三,添加成功,标签成功,VIP会员"));
    EXPECT_FALSE(cells.value(5).isEmpty()) << "the time it was handled";
  }

  Click(*dialog, "载入");
  ASSERT_TRUE(WaitFor([&] { return second.List().RowCount() == 3 && !second.App().Tasks().Busy(); }));
  EXPECT_EQ(second.Rows()[1], (std::array<std::string, 4>{"2", "bob", Local("添加失败"), Local("标签失败")}));
  EXPECT_EQ(LocalToUtf8(second.App().Tasks().Store().RowDetails(0).tagName), "VIP会员");
}

// A deleted list is gone from the record after a restart; its buyers stay known. The list
// the window works on cannot be deleted.
TEST_F(TaskMenuControllerTest, HistoryDeletesAListButNotItsKnownBuyers) {
  {
    Program first(home_);
    first.Controls().loginName.SetText("shop-one");
    first.Import(twoBuyers_);
    WorkerAddsAndTags(first.List(), 0);
    HistoryDialog* dialog = OpenHistory(first);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->Table()->model()->rowCount(), 1);
    dialog->Table()->selectRow(0);
    Boxes boxes;
    Click(*dialog, "删除");
    ASSERT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_EQ(boxes.texts.first(), U("这份名单正在窗口中使用，不能删除"));
    EXPECT_EQ(dialog->Table()->model()->rowCount(), 1);
  }
  {
    Program second(home_);
    second.Controls().loginName.SetText("shop-one");
    HistoryDialog* dialog = OpenHistory(second);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->Table()->model()->rowCount(), 1);
    dialog->Table()->selectRow(0);
    Boxes boxes;
    Click(*dialog, "删除");
    ASSERT_TRUE(WaitFor([&] { return dialog->Table()->model()->rowCount() == 0 && !second.App().Tasks().Busy(); }));
    ASSERT_EQ(boxes.texts.size(), 1);
    // The box names the list and says that a row of it is left to do.
    EXPECT_TRUE(boxes.texts.first().contains(QString::fromStdString(twoBuyers_))) << boxes.texts.first().toStdString();
    EXPECT_TRUE(boxes.texts.first().contains(U("还有1行未完成"))) << boxes.texts.first().toStdString();
  }
  Program third(home_);
  third.Controls().loginName.SetText("shop-one");
  HistoryDialog* dialog = OpenHistory(third);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->Table()->model()->rowCount(), 0);
  ASSERT_TRUE(third.Load());
  EXPECT_EQ(third.List().RowCount(), 0);
  EXPECT_EQ(third.App().Tasks().Store().KnownDone("shop-one", kVip.id, {"alice", "bob"}),
            (std::vector<bool>{true, false}));
}

// "载入上次名单" and the history's first view look at the shop of the login name in the
// window: a sub-account's lists are its shop's.
TEST_F(TaskMenuControllerTest, LastListAndHistoryAreTheCurrentShops) {
  for (const char* login : {"shop-one", "shop-two:kf1"}) {
    Program program(home_);
    program.Controls().loginName.SetText(login);
    program.Import(std::string(login) == "shop-one" ? buyers_ : twoBuyers_);
  }
  const struct {
    const char* login;
    int rows;  // loaded
    int lines;  // in the history's first view
  } cases[] = {{"shop-one", 3, 1}, {"shop-two", 2, 1}, {"shop-two:kf2", 2, 1}, {"shop-three", 0, 0}, {"", 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    Program program(home_);
    program.Controls().loginName.SetText(c.login);
    ASSERT_TRUE(program.Load());
    EXPECT_EQ(program.List().RowCount(), c.rows);
    HistoryDialog* dialog = OpenHistory(program);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Table()->model()->rowCount(), c.lines);
    dialog->ShowShop(QString());
    EXPECT_EQ(dialog->Table()->model()->rowCount(), 2) << "every shop";
  }
}

}  // namespace
}  // namespace marlowen

namespace marlowen {
namespace {

// The history's commands wait for other work on the list like every command: given while
// a list loads from it, each says so and does nothing.
TEST_F(TaskMenuControllerTest, HistoryCommandsWaitForALoad) {
  {
    Program first(home_);
    first.Import(buyers_);
  }
  for (const char* command : {"载入", "导出", "删除"}) {
    SCOPED_TRACE(command);
    Program program(home_);
    HistoryDialog* dialog = OpenHistory(program);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->Table()->model()->rowCount(), 1);
    dialog->Table()->selectRow(0);
    const std::string csv = dir_.PathOf("during-load.csv");
    program.App().Tasks().ExportDialog().SetChooser([&](bool&) { return std::optional<QString>(QString::fromStdString(csv)); });
    Boxes boxes;
    Click(*dialog, "载入");
    ASSERT_TRUE(program.App().Tasks().Busy());
    Click(*dialog, command);
    ASSERT_TRUE(WaitFor([&] { return !program.App().Tasks().Busy() && !boxes.texts.isEmpty(); }));
    EXPECT_EQ(boxes.texts, QStringList{U("正在载入名单，请稍候再试")});
    EXPECT_EQ(program.List().RowCount(), 3) << "loaded once";
    EXPECT_FALSE(std::filesystem::exists(csv));
  }
  Program after(home_);
  HistoryDialog* dialog = OpenHistory(after);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->Table()->model()->rowCount(), 1) << "not deleted";
}

}  // namespace
}  // namespace marlowen

namespace marlowen {
namespace {

// While "历史名单" is open it follows the record: a worker's outcomes, rows taken out, an
// import, and a list whose last rows were taken out change its lines in place, with the
// seller's sort, filter and chosen line kept; only the list that changed is read again.
TEST_F(TaskMenuControllerTest, OpenHistoryFollowsTheRecord) {
  constexpr int kOldLists = 8;
  {
    Journal journal(home_ + "/marlowen/journal.sqlite3");
    ListControl list;
    ListRecorder recorder(journal, list);
    for (int i = 0; i < kOldLists; ++i) {
      recorder.BeginImport(FileNamed("old" + std::to_string(i) + ".txt"), "shop-one");
      recorder.RowImported(0, {"1", "old" + std::to_string(i), ""});
      recorder.EndImport();
    }
  }
  Program program(home_);
  program.Controls().loginName.SetText("shop-one");
  program.Import(buyers_);
  constexpr qint64 kBuyers = kOldLists + 1;  // the list's id
  HistoryDialog* dialog = OpenHistory(program);
  ASSERT_NE(dialog, nullptr);
  ListHistory& history = program.App().Tasks().History();
  QTableView& table = *dialog->Table();
  ASSERT_EQ(table.model()->rowCount(), kOldLists + 1);
  const auto lineOf = [&](qint64 id) {
    for (int row = 0; row < table.model()->rowCount(); ++row) {
      if (dialog->LineAt(row).id == id) return dialog->LineAt(row);
    }
    return HistoryLine{};
  };
  const auto chosen = [&] {
    const QModelIndexList rows = table.selectionModel()->selectedRows();
    return rows.size() == 1 ? dialog->LineAt(rows.first().row()).id : qint64{0};
  };
  // The seller sorts by rows left to do, most first, keeps to the last seven days and picks
  // the list in the window.
  table.sortByColumn(HistoryDialog::kUnfinished, Qt::DescendingOrder);
  dialog->ShowDays(7);
  ASSERT_EQ(dialog->LineAt(0).id, kBuyers);
  table.selectRow(0);
  const auto sellersViewKept = [&] {
    EXPECT_EQ(chosen(), kBuyers);
    EXPECT_EQ(table.horizontalHeader()->sortIndicatorSection(), HistoryDialog::kUnfinished);
    EXPECT_EQ(table.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(dialog->findChild<QComboBox*>(QStringLiteral("days"))->currentData().toInt(), 7);
  };

  // Two of its rows are done: one left to do, as many as each old list.
  for (const int row : {0, 1}) {
    WorkerAddsAndTags(program.List(), row);
  }
  ASSERT_TRUE(WaitFor([&] { return lineOf(kBuyers).tagged == 2; }));
  HistoryLine line = lineOf(kBuyers);
  EXPECT_EQ(line.added, 2);
  EXPECT_EQ(line.unfinished, 1);
  EXPECT_EQ(line.tags, U("VIP会员"));
  sellersViewKept();
  // Two commits, of one list each: read again as a whole record, it would be nine a time.
  EXPECT_LT(history.ListsReadAgain(), kOldLists) << "lists that did not change were read again";

  // Its last row left to do is taken out: it has none, and sorts below the old lists.
  program.Select({{2, 2}});
  {
    Boxes boxes;
    ASSERT_TRUE(program.Choose("删除选中行"));
    ASSERT_TRUE(WaitFor([&] { return lineOf(kBuyers).rows == 2; }));
  }
  EXPECT_EQ(lineOf(kBuyers).unfinished, 0);
  EXPECT_EQ(dialog->LineAt(kOldLists).id, kBuyers);
  sellersViewKept();

  // A new import comes in as a line of its own.
  {
    Boxes boxes;
    ASSERT_TRUE(program.Choose("清空名单"));
    ASSERT_TRUE(WaitFor([&] { return program.List().RowCount() == 0; }));
  }
  program.Import(twoBuyers_);
  ASSERT_TRUE(WaitFor([&] { return lineOf(kBuyers + 1).rows == 2; }));
  EXPECT_EQ(table.model()->rowCount(), kOldLists + 2);
  EXPECT_EQ(lineOf(kBuyers + 1).fileName, QString::fromStdString(twoBuyers_));
  sellersViewKept();

  // Every row of it taken out: nothing is left to show, load or export, and the list goes.
  program.Select({{0, 1}});
  {
    Boxes boxes;
    ASSERT_TRUE(program.Choose("删除选中行"));
    ASSERT_TRUE(WaitFor([&] { return table.model()->rowCount() == kOldLists + 1; }));
  }
  EXPECT_EQ(lineOf(kBuyers + 1).id, 0);
  sellersViewKept();
  program.App().Tasks().Store().Flush();
  EXPECT_EQ(QueryRecord(home_, "SELECT count(*) FROM lists"), std::vector<std::string>{std::to_string(kOldLists + 1)});
}

}  // namespace
}  // namespace marlowen
