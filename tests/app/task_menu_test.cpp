// The menu "任务" beside "菜单", and the run's progress line beside the tabs.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWebEngineProfile>
#include <memory>

#include "app/widgets/main_window.h"
#include "app/widgets/run_progress_label.h"
#include "app/program/task_menu.h"
#include "app_test_support.h"
#include "support/texts.h"

namespace marlowen {
namespace {

using testing::OfflineSettings;
using testing::WaitFor;

using test::U;

class TaskMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = new MainWindow(OfflineSettings(), controls_, profile_.get(), MainWindowCommands{});
    auto record = [this](const char* name) { return [this, name] { ran_.push_back(name); }; };
    TaskMenuCommands commands;
    commands.stopRun = record("StopRun");
    commands.continueRun = record("ContinueRun");
    commands.retryFailedRows = record("RetryFailedRows");
    commands.loadLastList = record("LoadLastList");
    commands.exportResults = record("ExportResults");
    commands.importOrderFile = record("ImportOrderFile");
    commands.skipKnownBuyers = [this](bool on) { ran_.push_back(on ? "SkipOn" : "SkipOff"); };
    commands.openRunSettings = record("OpenRunSettings");
    commands.nextTagWhenFull = [this](bool on) { ran_.push_back(on ? "NextTagOn" : "NextTagOff"); };
    commands.openHistory = record("OpenHistory");
    commands.clearList = record("ClearList");
    commands.deleteSelectedRows = record("DeleteSelectedRows");
    record_ = AddTaskMenu(*window_, std::move(commands));
    window_->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }
  void TearDown() override { delete window_; }

  MainWindowControls controls_;
  std::unique_ptr<QWebEngineProfile> profile_ = std::make_unique<QWebEngineProfile>();
  MainWindow* window_ = nullptr;
  QMenu* record_ = nullptr;
  std::vector<std::string> ran_;
};

TEST_F(TaskMenuTest, StandsBesideTheMenuAndEveryItemRunsItsCommand) {
  QMenuBar* bar = window_->menuBar();
  ASSERT_EQ(bar->actions().size(), 2);
  EXPECT_EQ(bar->actions()[0]->text(), U("菜单"));
  EXPECT_EQ(bar->actions()[1]->text(), U("任务"));
  EXPECT_EQ(bar->actions()[1]->menu(), record_);
  const std::pair<const char*, const char*> items[] = {
      {"停止添加", "StopRun"},       {"继续添加", "ContinueRun"},   {"重试失败", "RetryFailedRows"},
      {"载入上次名单", "LoadLastList"}, {"导出结果", "ExportResults"}, {"导入订单表格", "ImportOrderFile"},
  };
  ASSERT_EQ(record_->actions().size(), 12);
  const auto click = [&](QAction* item) {
    ran_.clear();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions()[1]).center());
    ASSERT_TRUE(WaitFor([&] { return record_->isVisible(); }));
    QTest::mouseClick(record_, Qt::LeftButton, {}, record_->actionGeometry(item).center());
    EXPECT_TRUE(WaitFor([&] { return !record_->isVisible(); }));
  };
  for (int i = 0; i < 6; ++i) {
    QAction* item = record_->actions()[i];
    EXPECT_EQ(item->text(), U(items[i].first));
    EXPECT_FALSE(item->isCheckable()) << items[i].first;
    click(item);
    EXPECT_EQ(ran_, std::vector<std::string>{items[i].second}) << items[i].first;
  }
  // Then a choice, off until the seller takes it, told of each click.
  QAction* skip = record_->actions()[6];
  EXPECT_EQ(skip->text(), U("跳过已完成的买家"));
  EXPECT_EQ(SkipKnownBuyersItem(*record_), skip);
  ASSERT_TRUE(skip->isCheckable());
  EXPECT_FALSE(skip->isChecked());
  click(skip);
  EXPECT_EQ(ran_, std::vector<std::string>{"SkipOn"});
  EXPECT_TRUE(skip->isChecked());
  click(skip);
  EXPECT_EQ(ran_, std::vector<std::string>{"SkipOff"});
  EXPECT_FALSE(skip->isChecked());
  // The next choice right after it, in the same way.
  QAction* nextTag = record_->actions()[7];
  EXPECT_EQ(nextTag->text(), U("标签满后换下一个标签"));
  EXPECT_EQ(NextTagWhenFullItem(*record_), nextTag);
  ASSERT_TRUE(nextTag->isCheckable());
  EXPECT_FALSE(nextTag->isChecked());
  click(nextTag);
  EXPECT_EQ(ran_, std::vector<std::string>{"NextTagOn"});
  EXPECT_TRUE(nextTag->isChecked());
  click(nextTag);
  EXPECT_EQ(ran_, std::vector<std::string>{"NextTagOff"});
  // The run's settings come after the choices, then the record's past lists, then the
  // commands that take rows out of the list, at the end.
  const std::pair<const char*, const char*> lastItems[] = {{"运行设置…", "OpenRunSettings"},
                                                           {"历史名单…", "OpenHistory"},
                                                           {"清空名单", "ClearList"},
                                                           {"删除选中行", "DeleteSelectedRows"}};
  for (int i = 0; i < 4; ++i) {
    QAction* item = record_->actions()[8 + i];
    EXPECT_EQ(item->text(), U(lastItems[i].first));
    click(item);
    EXPECT_EQ(ran_, std::vector<std::string>{lastItems[i].second}) << lastItems[i].first;
  }
  // Set by its owner (the state kept in the record), it tells no one.
  ran_.clear();
  skip->setChecked(true);
  EXPECT_TRUE(ran_.empty());
  // The list's own menu is still "菜单" alone.
  EXPECT_EQ(window_->Menu()->actions().size(), 6);
  for (QAction* action : window_->Menu()->actions()) EXPECT_FALSE(record_->actions().contains(action));
}

TEST(RunProgressTest, EstimateKeepsToThePacingAndThePaceSeen) {
  struct Case {
    RunFigures figures;
    double seconds;
    double expected;
  };
  const Case cases[] = {
      // Nothing done yet: one row per pass is all that is known.
      {{true, 100, 0, 400000}, 5.0, 40.0},
      // Slower than the pacing: the pace seen decides.
      {{true, 100, 10, 400000}, 20.0, 180.0},
      // Faster than the pacing can never be: the pass bounds it.
      {{true, 100, 50, 400000}, 1.0, 20.0},
      {{true, 100, 100, 400000}, 50.0, 0.0},
      {{true, 100, 120, 400000}, 50.0, 0.0},
      // A worker waits out a back-off: the wait comes on top.
      {{true, 100, 10, 400000, false, 55.0}, 20.0, 235.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.figures.rowsDone) + " of " + std::to_string(c.figures.rowsInRun));
    EXPECT_DOUBLE_EQ(EstimateSecondsLeft(c.figures, c.seconds), c.expected);
  }
}

TEST(RunProgressTest, TextSaysRowsDoneOfRowsAndTimeLeft) {
  const std::pair<RunFigures, double> figures[] = {
      {{true, 100, 0, 400000}, 0.0},     {{true, 100, 10, 400000}, 20.0}, {{true, 5000, 100, 400000}, 100.0},
      {{true, 3, 3, 400000}, 1.0},       {{false, 100, 10, 400000}, 20.0}, {{true, 0, 0, 400000}, 0.0},
      // Every slot held at a full tag: no time is promised while nothing moves.
      {{true, 12, 7, 400000, true}, 600.0},
      // A back-off says so, and its wait is in the time left.
      {{true, 100, 10, 400000, false, 55.0}, 20.0},
      {{true, 3, 2, 400000, false, 2.5}, 1.0},
  };
  const char* const texts[] = {"已处理 0/100 行，约剩 40 秒", "已处理 10/100 行，约剩 3 分钟",
                               "已处理 100/5000 行，约剩 1 小时 22 分钟", "已处理 3/3 行", "", "",
                               "已处理 7/12 行，标签已满", "已处理 10/100 行，暂停中，约剩 4 分钟",
                               "已处理 2/3 行，暂停中，约剩 3 秒"};
  static_assert(std::size(figures) == std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(RunProgressText(figures[i].first, figures[i].second), U(texts[i])) << i;
  }
}

TEST_F(TaskMenuTest, ProgressLineCoversNoStatusLineAndFollowsTheRun) {
  RunFigures now;
  auto clock = std::chrono::steady_clock::time_point{};
  auto* label = new RunProgressLabel(window_->Tabs()->parentWidget(), [&] { return now; }, 60000);
  label->SetClock([&] { return clock; });
  label->show();
  window_->Tabs()->setCurrentIndex(kWorkPage);

  const QRect line = label->geometry();
  QWidget* client = window_->Tabs()->parentWidget();
  for (const char* name : {"透明标签1", "透明标签3", "标签4", "进度条1", "超级列表框1", "编辑框_线程", "图片框1"}) {
    auto* other = window_->findChild<QWidget*>(U(name));
    ASSERT_NE(other, nullptr) << name;
    EXPECT_FALSE(line.intersects(other->geometry())) << name;
  }
  QTabBar* tabs = window_->Tabs()->tabBar();
  for (int i = 0; i < tabs->count(); ++i) {
    const QRect tab(tabs->mapTo(client, tabs->tabRect(i).topLeft()), tabs->tabRect(i).size());
    EXPECT_FALSE(line.intersects(tab)) << "tab " << i;
  }
  EXPECT_TRUE(client->rect().contains(line.center()));

  label->Refresh();
  EXPECT_EQ(label->text(), QString());
  now = {true, 100, 0, 400000};
  label->Refresh();
  EXPECT_EQ(label->text(), U("已处理 0/100 行，约剩 40 秒"));
  // The pace is measured from the start of this run, not from when the window opened.
  clock += std::chrono::seconds(20);
  now.rowsDone = 10;
  label->Refresh();
  EXPECT_EQ(label->text(), U("已处理 10/100 行，约剩 3 分钟"));
  EXPECT_TRUE(label->isVisible());
  now.running = false;
  label->Refresh();
  EXPECT_EQ(label->text(), QString());
  // A later run starts its own clock.
  clock += std::chrono::seconds(600);
  now = {true, 10, 1, 400000};
  label->Refresh();
  clock += std::chrono::seconds(2);
  label->Refresh();
  EXPECT_EQ(label->text(), U("已处理 1/10 行，约剩 18 秒"));
}

// The line names the tag the run puts its rows in; a name too long for the strip before
// "视频教程" is shortened in its middle, the figures stay whole, and the pointer reads it all.
TEST_F(TaskMenuTest, ProgressLineNamesTheRunsTagWithinItsStrip) {
  RunFigures now{true, 20, 18, 400000, true};
  auto* label = new RunProgressLabel(window_->Tabs()->parentWidget(), [&] { return now; }, 60000);
  label->show();
  window_->Tabs()->setCurrentIndex(kWorkPage);
  const QString figures = U("已处理 18/20 行，标签已满");
  const struct {
    const char* tag;
    bool whole;
  } cases[] = {{"VIP会员", true}, {"超级无敌至尊黄金钻石VIP会员年度回馈老客户专属标签第二期", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    now.tagName = U(c.tag);
    label->Refresh();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    EXPECT_TRUE(label->text().endsWith(U("：") + figures)) << label->text().toStdString();
    if (c.whole) {
      EXPECT_EQ(label->text(), U(c.tag) + U("：") + figures);
      EXPECT_EQ(label->toolTip(), QString());
    } else {
      EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
      EXPECT_EQ(label->toolTip(), U(c.tag) + U("：") + figures);
    }
  }
}

}  // namespace
}  // namespace marlowen
