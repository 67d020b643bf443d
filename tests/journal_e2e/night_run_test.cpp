// A seller's night through the real window, the record and the stand-in: two hundred buyers
// with "标签满后换下一个标签" on, two tags that fill in turn before a third takes the rest, a
// network that drops for a while in the middle ("网络恢复后自动继续", the dialog's default),
// and a cap an hour and a day set in "运行设置…". The run's clock is the test's: it turns to
// the next hour or day each time the run waits at a cap with that span's adds all answered.
// Judged by the stand-in's log, and by what the list, the record, the export and the end
// box say of every row.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <set>

#include "app/program/task_menu_controller.h"
#include "app/widgets/main_window.h"
#include "app/widgets/run_settings_dialog.h"
#include "app/widgets/save_file_dialog.h"
#include "crm/run_caps.h"
#include "platform/local_time.h"
#include "seller_session.h"
#include "support/result_files.h"
#include "support/sign_in.h"
#include "support/stand_in_log.h"
#include "support/texts.h"
#include "text/code_page.h"

namespace marlowen::e2e {
namespace {

using test::QueryValue;
using test::U;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr const char* kMemberUpdate = "/wangwang/updateMemberInfo.do";
constexpr const char* kMemberGroup = "/member/resultMessage.htm";
const std::map<std::string, std::string> kTagNames = {
    {"1001", "老客户"}, {"1002", "VIP会员"}, {"1003", "新客户"}, {"1004", "回头客"}};

constexpr int kBuyers = 200;
constexpr int kPerHour = 30;
constexpr int kPerDay = 70;
// Buyers the marketplace refuses to add; they are first, so their tag step lands in the
// picked tag while it still has room.
constexpr int kRefused = 3;
const std::map<std::string, int> kRoom = {{"1002", 60}, {"1003", 70}};
// Thirty seconds of drop and a probe a minute, scaled down twenty times as the pauses are.
constexpr int kDropMs = 1500;
constexpr std::int64_t kOutageProbe = 3000000;

std::string ClockText(std::int64_t at) {
  const std::tm local = LocalTime(static_cast<std::time_t>(at));
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

std::string Buyer(int row) { return "night" + std::to_string(row); }

// The run's wall clock as the test turns it, and which clock each moment of the log had.
class TestClock {
 public:
  explicit TestClock(std::int64_t start) : now_(start) {}
  std::int64_t Now() const { return now_.load(); }
  void TurnTo(std::int64_t at) {
    turns_.push_back({std::chrono::steady_clock::now(), at});
    now_ = at;
  }
  std::size_t Turns() const { return turns_.size(); }
  // The clock of the run when the stand-in logged a request at `time`.
  std::int64_t At(SteadyTime time, std::int64_t start) const {
    std::int64_t at = start;
    for (const auto& [when, to] : turns_) {
      if (when <= time) at = to;
    }
    return at;
  }

 private:
  std::atomic<std::int64_t> now_;
  std::vector<std::pair<SteadyTime, std::int64_t>> turns_;
};

// The member adds of the log by the clock hour and the local day of the run's clock.
struct AddsBySpan {
  std::map<std::int64_t, int> hours;
  std::map<std::int64_t, int> days;
};
AddsBySpan CountAdds(const std::vector<standin::LoggedRequest>& log, const TestClock& clock, std::int64_t start) {
  AddsBySpan adds;
  for (const auto& entry : log) {
    if (entry.target.rfind(kMemberUpdate, 0) != 0 || entry.answer != "added") continue;
    const CapSpans spans = CapSpansAt(clock.At(entry.time, start));
    ++adds.hours[spans.hourFrom];
    ++adds.days[spans.dayFrom];
  }
  return adds;
}

TEST(NightRunTest, TwoHundredBuyersThroughTwoFullTagsADropAndTheCaps) {
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  // 21:10 of today: the night's first day ends after two hours and a bit.
  const std::int64_t start = CapSpansAt(static_cast<std::int64_t>(std::time(nullptr))).dayFrom + 21 * 3600 + 600;
  TestClock clock(start);

  standin::MarketplaceOptions market;
  market.notice.popup = false;
  market.latencyMs = 5;
  market.tags = "1001:老客户|1002:VIP会员|1003:新客户|1004:回头客";
  market.tagCapacities = kRoom;
  for (int row = 0; row < kRefused; ++row) market.buyers[Buyer(row)].update = standin::MemberUpdateAnswer::kFailed;
  RunPauses pauses = QuickPauses();
  pauses.outageProbe = kOutageProbe;
  SellerSession session(market, pauses);
  ASSERT_EQ(session.SetupError(), "");
  session.Program().Crm().clock = [&clock] { return clock.Now(); };
  MainWindow& window = session.Window();
  MainWindowControls& controls = session.Program().Controls();
  ASSERT_TRUE(test::SignInAt("127.0.0.1:" + std::to_string(session.Market().Port())));

  // The seller's evening: the shop, the choices, the caps, the list, the tag, five workers.
  session.TypeInto("编辑框1", U("night-shop"));
  session.TypeInto("编辑框_线程", QStringLiteral("5"));
  ASSERT_TRUE(ChooseFrom(window, U("任务"), U("标签满后换下一个标签")));
  ASSERT_TRUE(ChooseFrom(window, U("任务"), U("运行设置…")));
  RunSettingsDialog* dialog = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (dialog = window.findChild<RunSettingsDialog*>()) && dialog->isVisible(); }));
  dialog->findChild<QLineEdit*>(QStringLiteral("addsPerHour"))->setText(QString::number(kPerHour));
  dialog->findChild<QLineEdit*>(QStringLiteral("addsPerDay"))->setText(QString::number(kPerDay));
  EXPECT_TRUE(dialog->findChild<QCheckBox*>(QStringLiteral("resumeAfterOutage"))->isChecked());
  QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return window.findChild<RunSettingsDialog*>() == nullptr; }));

  const QString buyerFile = home.filePath(QStringLiteral("night.txt"));
  {
    std::ofstream out(buyerFile.toStdString(), std::ios::binary);
    for (int row = 0; row < kBuyers; ++row) out << Buyer(row) << "\r\n";
  }
  session.AnswerFileDialogWith(buyerFile);
  ASSERT_TRUE(session.ChooseMenuItem(U("导入旺旺")));
  ASSERT_TRUE(WaitFor([&] { return controls.buyerList.RowCount() == kBuyers; }));
  ASSERT_TRUE(session.ChooseMenuItem(U("获取标签")));
  ASSERT_TRUE(session.PickTag(1));  // VIP会员
  auto* tagBox = window.findChild<QComboBox*>(U("组合框1"));

  BoxClicker boxes;
  std::map<QString, QString> boxDetails;
  boxes.beforeAnswer = [&](QMessageBox* box) { boxDetails[box->text()] = box->informativeText(); };
  ASSERT_TRUE(session.ChooseMenuItem(U("开始添加")));

  // The night, watched as it goes: the drop set off as the run leaves VIP会员 (the rows that
  // tag refused are then on their way into the next one), the status lines seen, and the
  // clock turned at each cap once that span's adds have all come.
  std::set<std::string> lines;
  std::string outageLine;
  bool dropSet = false;
  std::size_t hourTurns = 0;
  std::size_t dayTurns = 0;
  const auto night = [&] {
    const std::string line = LocalToUtf8(controls.statusLine.Text());
    lines.insert(line);
    if (!dropSet && tagBox->currentIndex() != 1) {
      dropSet = true;
      const int answered = static_cast<int>(session.Market().RequestLog().size());
      session.Market().Configure([&](standin::MarketplaceOptions& o) {
        o.dropAfterRequests = answered;
        o.dropForMs = kDropMs;
      });
    }
    if (line.starts_with("连接不上淘宝") && outageLine.empty()) {
      outageLine = line;
      EXPECT_EQ(line, "连接不上淘宝（" + ClockText(clock.Now()) + "起），每分钟试一次，网络恢复后自动继续");
    }
    const CapSpans spans = CapSpansAt(clock.Now());
    const bool hourWait = line == "已达到每小时上限，" + ClockText(spans.hourTo) + "继续";
    const bool dayWait = line.starts_with("今天已添加") && line.ends_with("个，明天继续");
    if (hourWait || dayWait) {
      const AddsBySpan adds = CountAdds(session.Market().RequestLog(), clock, start);
      const auto& counts = hourWait ? adds.hours : adds.days;
      const auto counted = counts.find(hourWait ? spans.hourFrom : spans.dayFrom);
      const int inSpan = counted == counts.end() ? 0 : counted->second;
      if (inSpan >= (hourWait ? kPerHour : kPerDay)) {
        // The day's line counts an add once its answer is in: the log may hold the last
        // one a moment before the program's next look puts the line right. A line that
        // never tells the log's count keeps the day from turning, and the guard fails.
        if (dayWait && line != "今天已添加" + std::to_string(inSpan) + "个，明天继续") return false;
        // An add the caps let through by mistake gets a moment to show within the span.
        QTest::qWait(100);
        clock.TurnTo(hourWait ? spans.hourTo : spans.dayTo);
        ++(hourWait ? hourTurns : dayTurns);
      }
    }
    // The first box after the rights' is the run's end, whatever it says.
    return boxes.Texts().size() >= 2;
  };
  // A hang guard only: the night takes well under a minute here.
  ASSERT_TRUE(WaitFor(night, 300000)) << "the run never ended; line: " << LocalToUtf8(controls.statusLine.Text());
  ASSERT_EQ(boxes.Texts(), (QStringList{U("成功获取权限"), U("处理完毕")}))
      << "the drop ended the run: " << boxes.Texts().join(" / ").toStdString();
  ASSERT_TRUE(WaitForRunThreads(session.Program().Crm(), 60000000));

  const std::vector<standin::LoggedRequest> log = session.Market().RequestLog();
  ASSERT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& e) { return e.answer == "dropped"; }))
      << "the drop never happened";
  EXPECT_FALSE(outageLine.empty()) << "the run never said the marketplace was out of reach";
  EXPECT_TRUE(lines.count("VIP会员已满，改用新客户") && lines.count("新客户已满，改用回头客"));

  // The caps, span by span of the run's clock, and both of them reached.
  const AddsBySpan adds = CountAdds(log, clock, start);
  for (const auto& [hour, count] : adds.hours) EXPECT_LE(count, kPerHour) << "the hour from " << hour;
  for (const auto& [day, count] : adds.days) EXPECT_LE(count, kPerDay) << "the day from " << day;
  EXPECT_GE(hourTurns, 4u) << "the hourly cap never held the run";
  EXPECT_EQ(dayTurns, 2u) << "the daily cap did not hold the run each full day";

  // Per buyer ID: the answered member updates and tag steps, in order.
  std::map<std::string, std::vector<std::string>> updates;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> tagSteps;
  for (const auto& entry : log) {
    if (entry.answer == "dropped") continue;
    const std::string path = entry.target.substr(0, entry.target.find('?'));
    const std::string buyer = QueryValue(entry.target, "buyerId");
    if (path == kMemberUpdate) updates[buyer].push_back(entry.answer);
    if (path == kMemberGroup) tagSteps[buyer].push_back({QueryValue(entry.target, "groupingId"), entry.answer});
  }

  // Every place the seller reads a row: the list, the record and "导出结果".
  session.Program().Tasks().Store().Flush();
  const std::vector<std::string> recorded =
      test::RecordedReasons(home.path().toStdString() + "/marlowen/journal.sqlite3");
  const std::string exportPath = home.filePath(QStringLiteral("night.csv")).toStdString();
  session.Program().Tasks().ExportDialog().SetChooser(
      [&](bool&) { return std::optional<QString>(QString::fromStdString(exportPath)); });
  ASSERT_TRUE(ChooseFrom(window, U("任务"), U("导出结果")));
  ASSERT_TRUE(WaitFor([&] { return boxes.Texts().size() == 3; })) << "no box after the export";
  EXPECT_TRUE(boxes.Texts().back().startsWith(U("已导出")))
      << boxes.Texts().join(" / ").toStdString();
  const std::vector<std::vector<std::string>> exported = test::ReadExportedCsv(exportPath);
  ASSERT_EQ(exported.size(), static_cast<std::size_t>(kBuyers + 1));
  ASSERT_EQ(recorded.size(), static_cast<std::size_t>(kBuyers));
  EXPECT_EQ(exported[0][4], "标签");
  EXPECT_EQ(exported[0][6], "原因");

  std::map<std::string, int> endedIn;
  int added = 0;
  for (int row = 0; row < kBuyers; ++row) {
    SCOPED_TRACE(Buyer(row));
    const std::string buyer = session.Market().BuyerIdOf(Buyer(row));
    ASSERT_FALSE(buyer.empty());
    const bool refused = row < kRefused;
    EXPECT_EQ(updates[buyer], std::vector<std::string>{refused ? "failed" : "added"})
        << "member updates other than one";
    const auto& steps = tagSteps[buyer];
    ASSERT_FALSE(steps.empty());
    // Refused by full tags on the way, only forward in the box's order, then tagged once.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      EXPECT_EQ(steps[i].second, "标签人数已满");
      EXPECT_LT(steps[i].first, steps[i + 1].first) << "stayed at or went back to a tag";
    }
    EXPECT_GE(steps.front().first, "1002") << "a tag before the picked one";
    EXPECT_EQ(steps.back().second, "tagged");
    ++endedIn[steps.back().first];
    added += refused ? 0 : 1;

    // The reason is the stand-in's refusal: its own words, or the full tag the row left.
    const std::string reason =
        refused ? "淘宝拒绝：添加会员信息失败"
        : steps.size() == 1
            ? ""
            : kTagNames.at(steps[steps.size() - 2].first) + "已满，改用" + kTagNames.at(steps.back().first);
    const std::string addStatus = refused ? "添加失败" : "添加成功";
    EXPECT_EQ(LocalToUtf8(controls.buyerList.CellText(row, 2)), addStatus);
    EXPECT_EQ(LocalToUtf8(controls.buyerList.CellText(row, 3)), "标签成功");
    EXPECT_EQ(LocalToUtf8(controls.buyerList.Reason(row)), reason);
    EXPECT_EQ(recorded[static_cast<std::size_t>(row)], reason) << "the record";
    const std::vector<std::string>& cells = exported[static_cast<std::size_t>(row) + 1];
    ASSERT_EQ(cells.size(), 7u);
    EXPECT_EQ(cells[1], Buyer(row));
    EXPECT_EQ(cells[2], addStatus);
    EXPECT_EQ(cells[4], kTagNames.at(steps.back().first)) << "the export's tag";
    EXPECT_EQ(cells[6], reason) << "the export";
  }
  EXPECT_EQ(endedIn, (std::map<std::string, int>{{"1002", 60}, {"1003", 70}, {"1004", kBuyers - 130}}));
  // A row whose card was lost to the drop sent its update without a buyer ID: nobody to add.
  updates.erase("");
  EXPECT_EQ(updates.size(), static_cast<std::size_t>(kBuyers)) << "updates for buyers not on the list";
  EXPECT_EQ(tagBox->currentText(), U("回头客&*1004|"));

  // The end: the box's rows line and its reasons, which the desktop notification says too.
  EXPECT_EQ(boxDetails[U("处理完毕")].toStdString(),
            "已添加" + std::to_string(added) + "个，标签成功" + std::to_string(kBuyers) + "个，失败" +
                std::to_string(kRefused) + "个\n淘宝拒绝" + std::to_string(kRefused) + "个");
  EXPECT_EQ(window.findChild<QLabel*>(U("透明标签1"))->text(), U("已添加%1个").arg(added));
}

}  // namespace
}  // namespace marlowen::e2e
