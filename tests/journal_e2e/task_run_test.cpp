// "停止添加", "继续添加", "重试失败" and "导出结果" through the real window against the
// stand-in: a run stopped in its middle, continued over exactly the rows left, the failed
// rows tried again once the marketplace takes them, and the outcome read back from the
// exported workbook by a spreadsheet reader.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <map>
#include <set>

#include "app/widgets/main_window.h"
#include "app/widgets/save_file_dialog.h"
#include "app/program/task_menu_controller.h"
#include "pages.h"
#include "seller_session.h"
#include "support/stand_in_log.h"
#include "support/texts.h"
#include "text/bytes.h"
#include "text/code_page.h"
#include "web/web_request.h"

namespace marlowen::e2e {
namespace {

using test::U;

// The failing rows 3 and 31 must stay below this count, and the progress check further down spells
// it out as "/40 行", so a change here has to reach both.
constexpr int kBuyers = 40;

// Counting from 100 keeps the names equally long: row 3 is "run103" and row 31 "run131". The file
// is written in this order, so row r of the list is expected to hold Buyer(r), and the checks lean
// on that.
std::string Buyer(int i) { return "run" + std::to_string(100 + i); }

using test::UpdatesAsked;

TEST(TaskRunTest, StopContinueRetryAndExportThroughTheWindow) {
  QTemporaryDir home;
  // Set before the session is built, so the run's record lands in this test's own directory. The
  // directory is declared first and so is removed only after the session is gone.
  qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  const std::string file = (home.path() + "/buyers.txt").toStdString();
  {
    // The inner block closes the stream, so the whole file is on disk before the import reads it.
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < kBuyers; ++i) out << Buyer(i) << "\r\n";
  }
  standin::MarketplaceOptions market;
  market.notice.popup = false;
  market.latencyMs = 15;
  const std::set<int> failing = {3, 31};
  for (int i : failing) market.buyers[Buyer(i)].update = standin::MemberUpdateAnswer::kFailed;
  RunPauses pauses = QuickPauses();
  pauses.dispatcherPass = 40000;
  SellerSession session(market, pauses);
  ASSERT_EQ(session.SetupError(), "");
  MainWindow& window = session.Window();
  ListControl& list = session.Program().Controls().buyerList;
  const std::string form = "loginName=run-seller&password=x";
  RequestWeb("http://127.0.0.1:" + std::to_string(session.Market().Port()) + "/member/login.jhtml",
             {.method = RequestMethod::kPost, .postData = Bytes(form.begin(), form.end())});

  session.TypeInto("编辑框1", U("run-seller"));
  session.AnswerFileDialogWith(QString::fromStdString(file));
  ASSERT_TRUE(session.ChooseMenuItem(U("导入旺旺")));
  ASSERT_EQ(list.RowCount(), kBuyers);
  ASSERT_TRUE(session.ChooseMenuItem(U("获取标签")));
  ASSERT_TRUE(session.PickTag(1));
  session.TypeInto("编辑框_线程", QStringLiteral("2"));
  // Counts the rows whose add status is filled. It reads the list anew on each call, which the
  // polling below depends on.
  auto addStatuses = [&] {
    int filled = 0;
    for (int r = 0; r < list.RowCount(); ++r) filled += list.CellText(r, 2).empty() ? 0 : 1;
    return filled;
  };
  auto* progress = window.findChild<QLabel*>(QStringLiteral("runProgress"));
  ASSERT_NE(progress, nullptr);

  // Stop in the middle.
  BoxClicker boxes;
  // The box clicker already exists here, because a run begins only once its rights box is
  // answered.
  ASSERT_TRUE(session.ChooseMenuItem(U("开始添加")));
  // Eight filled rows of 40 show the run is well under way while leaving plenty for the stop to
  // spare.
  ASSERT_TRUE(WaitFor([&] { return addStatuses() >= 8; }, 60000));
  EXPECT_TRUE(WaitFor([&] { return progress->text().startsWith(U("VIP会员：已处理 ")); }, 60000))
      << "no progress of the run's tag shown: " << progress->text().toStdString();
  EXPECT_TRUE(progress->text().contains(U("/40 行，约剩"))) << progress->text().toStdString();
  ASSERT_TRUE(ChooseFrom(window, U("任务"), U("停止添加")));
  ASSERT_TRUE(WaitFor([&] { return boxes.Saw(U("已停止")); }, 60000)) << boxes.Texts().join(" / ").toStdString();
  // The rows are read only after the run's threads have ended, so no status can change between the
  // checks.
  ASSERT_TRUE(WaitForRunThreads(session.Program().Crm(), 60000000));
  // Lets the event loop turn once more, so that a late "处理完毕" would be seen by the check that
  // there was none.
  QTest::qWait(50);
  EXPECT_FALSE(boxes.Saw(U("处理完毕")));
  std::set<std::string> leftEmpty;
  for (int r = 0; r < kBuyers; ++r) {
    // Nothing half-written: a row is either untouched or has both its statuses.
    EXPECT_EQ(list.CellText(r, 2).empty(), list.CellText(r, 3).empty()) << "row " << r;
    if (list.CellText(r, 2).empty()) leftEmpty.insert(Buyer(r));
  }
  EXPECT_GE(leftEmpty.size(), 10u) << "the stop came too late to show anything";
  // Mark 0 takes the log from its beginning, so a request sent at any time for an untouched row
  // would show.
  std::multiset<std::string> asked = UpdatesAsked(session.Market(), 0);
  for (const std::string& buyer : leftEmpty) EXPECT_EQ(asked.count(buyer), 0u) << buyer << " was asked for, yet left empty";
  EXPECT_TRUE(WaitFor([&] { return progress->text().isEmpty(); }, 60000)) << "the progress outlived the run";

  // Continue: exactly the rows left, each once.
  std::size_t logMark = session.Market().RequestLog().size();
  ASSERT_TRUE(ChooseFrom(window, U("任务"), U("继续添加")));
  ASSERT_TRUE(WaitFor([&] { return boxes.Saw(U("处理完毕")); }, 60000)) << boxes.Texts().join(" / ").toStdString();
  ASSERT_TRUE(WaitForRunThreads(session.Program().Crm(), 60000000));
  asked = UpdatesAsked(session.Market(), logMark);
  // The sets show that the right buyers were asked for, but they hide repeats. Comparing the sizes
  // as well catches a buyer asked for twice.
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), leftEmpty);
  EXPECT_EQ(asked.size(), leftEmpty.size());
  for (int r = 0; r < kBuyers; ++r) {
    // A failed row has a status, so continuing passes over it. Rows 3 and 31 end as failed
    // whichever side of the stop they were handled on.
    const bool fails = failing.count(r) > 0;
    EXPECT_EQ(LocalToUtf8(list.CellText(r, 2)), fails ? "添加失败" : "添加成功") << "row " << r;
  }

  // Retry: the marketplace takes them now; only the failed rows are asked for again.
  session.Market().Configure([](standin::MarketplaceOptions& o) { o.buyers.clear(); });
  logMark = session.Market().RequestLog().size();
  const int boxesBefore = static_cast<int>(boxes.Texts().size());
  ASSERT_TRUE(ChooseFrom(window, U("任务"), U("重试失败")));
  // "处理完毕" is already among the texts from the continued run, so waiting for it would end at once.
  // Two new boxes are awaited instead: with 5 before, the wait ends at 7.
  ASSERT_TRUE(WaitFor([&] { return boxes.Texts().size() > boxesBefore + 1; }, 60000))
      << boxes.Texts().join(" / ").toStdString();
  ASSERT_TRUE(WaitForRunThreads(session.Program().Crm(), 60000000));
  EXPECT_EQ(boxes.Texts().last(), U("处理完毕"));
  asked = UpdatesAsked(session.Market(), logMark);
  // As multisets, this also proves that each failed buyer was asked for just once.
  EXPECT_EQ(asked, (std::multiset<std::string>{Buyer(3), Buyer(31)}));
  for (int r = 0; r < kBuyers; ++r) {
    EXPECT_EQ(LocalToUtf8(list.CellText(r, 2)), "添加成功") << "row " << r;
    EXPECT_EQ(LocalToUtf8(list.CellText(r, 3)), "标签成功") << "row " << r;
  }

  // Export, and the workbook read back by a spreadsheet reader.
  const QString workbook = home.path() + "/result.xlsx";
  session.Program().Tasks().ExportDialog().SetChooser([&](bool&) { return std::optional<QString>(workbook); });
  ASSERT_TRUE(ChooseFrom(window, U("任务"), U("导出结果")));
  QProcess reader;
  reader.start(QStringLiteral(MARLOWEN_PYTHON),
               {"-c",
                "import openpyxl,sys\n"
                "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
                "for r in ws.iter_rows(values_only=True): print('|'.join('' if v is None else str(v) for v in r))",
                workbook});
  ASSERT_TRUE(reader.waitForFinished(30000));
  ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
  QStringList lines = QString::fromUtf8(reader.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  // One heading line and 40 buyers make 41 lines; the empty piece after the last line break has
  // been dropped.
  ASSERT_EQ(lines.size(), kBuyers + 1);
  for (int r = 0; r < kBuyers; ++r) {
    // Empty parts are kept here, so a row with no reason ends in a bare "|" and still yields seven
    // cells.
    const QStringList cells = lines[r + 1].split('|');
    ASSERT_EQ(cells.size(), 7) << lines[r + 1].toStdString();
    EXPECT_EQ(cells[0], QString::number(r + 1));
    EXPECT_EQ(cells[1].toStdString(), Buyer(r));
    EXPECT_EQ(cells[2], U("添加成功"));
    EXPECT_EQ(cells[3], U("标签成功"));
    EXPECT_TRUE(cells[4].contains(U("VIP会员"))) << cells[4].toStdString();
    EXPECT_FALSE(cells[5].isEmpty()) << "no time handled on row " << r;
    EXPECT_EQ(cells[6], QString()) << "a row that went through has no reason";
  }
}

}  // namespace
}  // namespace marlowen::e2e
