// Why each row failed or stayed unfinished, through the real window against the stand-in:
// for every kind of trouble the status cells keep their texts, and the reason goes into
// the status cells' tooltip, the run record, the exported "原因" column and the end box.

#include <QAbstractItemModel>
#include <QMenuBar>
#include <QTableView>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/program/task_menu_controller.h"
#include "app/widgets/save_file_dialog.h"
#include "crm/run_progress.h"
#include "fault_fixture.h"
#include "support/result_files.h"

namespace marlowen::faults {
namespace {

using standin::AnswerFault;
using standin::MemberUpdateAnswer;

const std::vector<std::string> kBuyers = {"x0", "x1"};

class ReasonFixture : public FaultFixture {
 protected:
  // The buyers go in through "导入旺旺", so that the record keeps their rows.
  void ImportBuyers(const std::vector<std::string>& ids) {
    const std::string file = dataHome_.path().toStdString() + "/buyers.txt";
    {
      std::ofstream out(file, std::ios::binary);
      for (const std::string& id : ids) out << id << "\r\n";
    }
    app_->Window()->FileDialog().SetChooser([file] { return std::optional<QString>(QString::fromStdString(file)); });
    Command("导入旺旺");
    ASSERT_TRUE(WaitFor([&] { return List().RowCount() == static_cast<int>(ids.size()); }, 60000));
  }

  std::string Reason(int row) { return LocalToUtf8(List().Reason(row)); }

  // A command of the "任务" menu, run the way a click does.
  void TaskCommand(const char* utf8Name) {
    for (QAction* top : app_->Window()->menuBar()->actions()) {
      if (top->menu() == nullptr) continue;
      for (QAction* action : top->menu()->actions()) {
        if (action->text() == QString::fromUtf8(utf8Name)) {
          action->trigger();
          return;
        }
      }
    }
    ADD_FAILURE() << "no command " << utf8Name << " in the menu";
  }

  // What the window shows over a cell when the pointer rests on it.
  std::string Tooltip(int row, int column) {
    QAbstractItemModel* model = app_->Window()->BuyerList()->model();
    return model->data(model->index(row, column), Qt::ToolTipRole).toString().toStdString();
  }

  // The reasons the record keeps, row by row (UTF-8).
  std::vector<std::string> RecordedReasons() {
    return test::RecordedReasons(dataHome_.path().toStdString() + "/marlowen/journal.sqlite3");
  }

  // "导出结果" to a CSV file; each line's cells, the heading first.
  std::vector<std::vector<std::string>> Exported() {
    const std::string path = dataHome_.path().toStdString() + "/result.csv";
    std::remove(path.c_str());
    app_->Tasks().ExportDialog().SetChooser([path](bool&) { return std::optional<QString>(QString::fromStdString(path)); });
    const auto exportBoxes = [this] {
      return std::count_if(boxes_.Texts().begin(), boxes_.Texts().end(),
                           [](const std::string& text) { return text.starts_with("已导出"); });
    };
    const auto before = exportBoxes();
    TaskCommand("导出结果");
    EXPECT_TRUE(WaitFor([&] { return exportBoxes() > before; }, 60000)) << "the export did not end";
    return test::ReadExportedCsv(path);
  }

  // The end box's detail, its lines apart.
  std::vector<std::string> EndBoxLines(const std::string& box) {
    for (std::size_t i = 0; i < boxes_.Texts().size(); ++i) {
      if (boxes_.Texts()[i] != box) continue;
      std::vector<std::string> lines;
      std::stringstream detail(boxes_.Details()[i]);
      for (std::string line; std::getline(detail, line);) lines.push_back(line);
      return lines;
    }
    ADD_FAILURE() << "no box " << box;
    return {};
  }

  // Every place the seller reads the reason of `row` says `reason`; the status cells keep
  // their own texts, and the other cells show no tooltip.
  void ExpectReasonEverywhere(int row, const std::string& reason,
                              const std::vector<std::vector<std::string>>& exported,
                              const std::vector<std::string>& recorded) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(Reason(row), reason);
    EXPECT_EQ(Tooltip(row, 2), reason);
    EXPECT_EQ(Tooltip(row, 3), reason);
    EXPECT_EQ(Tooltip(row, 1), "");
    ASSERT_GT(recorded.size(), static_cast<std::size_t>(row));
    EXPECT_EQ(recorded[static_cast<std::size_t>(row)], reason);
    ASSERT_GT(exported.size(), static_cast<std::size_t>(row + 1));
    EXPECT_EQ(exported[static_cast<std::size_t>(row + 1)].back(), reason);
  }
};

// --- one kind of trouble for every row ------------------------------------------------------

struct ReasonCase {
  const char* name;
  std::function<void(standin::MarketplaceOptions&)> trouble;
  // What each row shows (UTF-8): the cells as the run always wrote them, and the reason.
  const char* add;
  const char* tag;
  const char* reason;
};

void PrintTo(const ReasonCase& reason, std::ostream* os) { *os << reason.name; }

class RowReason : public ReasonFixture, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(RowReason, ShowsInTheTooltipTheRecordTheExportAndTheEndBox) {
  const ReasonCase& c = GetParam();
  SelectTag("VIP会员&*1002|");
  ImportBuyers(kBuyers);
  Controls().threadCount.SetText("2");
  server_->Configure(c.trouble);

  Command("开始添加");
  ASSERT_TRUE(WaitFor([this] { return boxes_.Count("处理完毕") == 1 && RunThreadsGone(); }, 60000))
      << "the run did not end";
  const std::vector<std::string> recorded = RecordedReasons();
  const auto exported = Exported();
  ASSERT_FALSE(exported.empty());
  EXPECT_EQ(exported[0].back(), "原因");
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(Cell(row, 2), c.add) << "row " << row;
    EXPECT_EQ(Cell(row, 3), c.tag) << "row " << row;
    ExpectReasonEverywhere(row, c.reason, exported, recorded);
  }
  // The box keeps its text and its count line; the rows held back are grouped by kind.
  const std::vector<std::string> lines = EndBoxLines("处理完毕");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("已添加")) << lines[0];
  std::string kind = c.reason;
  kind = kind.substr(0, kind.find("："));
  EXPECT_EQ(lines[1], kind + "2个");
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, RowReason,
    ::testing::Values(
        // A card that never came names no buyer: that first trouble explains the refusals after it.
        ReasonCase{"TradeCardNeverAnswers", [](auto& o) { o.stalls.insert("/tradecard/nameCard.htm"); },
                   "添加失败", "标签失败", "无应答"},
        ReasonCase{"MemberUpdateNeverAnswers", [](auto& o) { o.stalls.insert("/wangwang/updateMemberInfo.do"); },
                   "添加失败", "标签成功", "无应答"},
        ReasonCase{"MemberUpdateCutOff",
                   [](auto& o) { o.faults["/wangwang/updateMemberInfo.do"] = {AnswerFault::kTruncated, "\"msg\":\"%E"}; },
                   "添加失败", "标签成功", "应答不完整"},
        ReasonCase{"MemberGroupReset",
                   [](auto& o) { o.faults["/member/resultMessage.htm"] = {AnswerFault::kReset, "<body>"}; },
                   "添加成功", "标签失败", "应答不完整"},
        ReasonCase{"MemberUpdateGarbage",
                   [](auto& o) { o.faults["/wangwang/updateMemberInfo.do"] = {AnswerFault::kGarbage}; },
                   "添加失败", "标签成功", "应答无法识别"},
        ReasonCase{"MemberGroupGarbage",
                   [](auto& o) { o.faults["/member/resultMessage.htm"] = {AnswerFault::kGarbage}; },
                   "添加成功", "标签失败", "应答无法识别"},
        ReasonCase{"MemberUpdateErrorStatus", [](auto& o) { o.updateStatus = 503; }, "添加失败", "标签成功",
                   "淘宝出错：HTTP 503"},
        ReasonCase{"UpdateRefused",
                   [](auto& o) {
                     for (const char* id : {"x0", "x1"}) o.buyers[id].update = MemberUpdateAnswer::kFailed;
                   },
                   "添加失败", "标签成功", "淘宝拒绝：添加会员信息失败"},
        ReasonCase{"TagRefused",
                   [](auto& o) {
                     for (const char* id : {"x0", "x1"}) o.buyers[id].tagRefused = true;
                   },
                   "添加成功", "标签失败", "淘宝拒绝：操作未完成：标签人数已满"},
        ReasonCase{"BuyerNotOnTheTradeCard",
                   [](auto& o) {
                     for (const char* id : {"x0", "x1"}) o.buyers[id].unknown = true;
                   },
                   "添加失败", "标签失败", "找不到买家"},
        // The back-offs leave the add status empty, for "继续添加".
        ReasonCase{"RateLimited",
                   [](auto& o) {
                     for (const char* id : {"x0", "x1"}) o.buyers[id].update = MemberUpdateAnswer::kRestricted;
                   },
                   "", "标签成功", "访问受限"},
        ReasonCase{"WrongParameters",
                   [](auto& o) {
                     for (const char* id : {"x0", "x1"}) o.buyers[id].update = MemberUpdateAnswer::kWrongParameters;
                   },
                   "", "标签成功", "参数不正确"}),
    [](const auto& test) { return std::string(test.param.name); });

// --- troubles that end or hold the run --------------------------------------------------------

// The session lapses at the first member update: the row's cells stay empty for "继续添加",
// and only its reason says why; the row never reached keeps none.
TEST_F(ReasonFixture, ALapsedSessionLeavesTheRowEmptyWithItsReason) {
  SelectTag("VIP会员&*1002|");
  ImportBuyers(kBuyers);
  Controls().threadCount.SetText("1");
  server_->Configure([](standin::MarketplaceOptions& o) {
    o.signInAddress = "https://127.0.0.1:9/member/login.jhtml";  // the stage's login host
    o.sessionRequests = 1;  // the token fetch
  });

  Command("开始添加");
  const std::string lapsed = "登录已失效，请在“登录”页重新登录后再开始添加";
  ASSERT_TRUE(WaitFor([&] { return boxes_.Count(lapsed) == 1 && RunThreadsGone(); }, 60000));
  const std::vector<std::string> recorded = RecordedReasons();
  const auto exported = Exported();
  EXPECT_EQ(Cell(0, 2), "");
  EXPECT_EQ(Cell(0, 3), "");
  ExpectReasonEverywhere(0, "登录已失效", exported, recorded);
  ExpectReasonEverywhere(1, "", exported, recorded);
  EXPECT_EQ(EndBoxLines(lapsed).back(), "登录已失效1个");
}

// Four refusals in a row hold the run at a full tag: every one of them was the full tag's,
// and says so, not only the one that settled it.
TEST_F(ReasonFixture, AFullTagIsTheReasonOfEveryRefusalThatFilledIt) {
  SelectTag("VIP会员&*1002|");
  const std::vector<std::string> ids = {"f0", "f1", "f2", "f3", "f4"};
  ImportBuyers(ids);
  Controls().threadCount.SetText("1");
  server_->Configure([](standin::MarketplaceOptions& o) {
    o.tagCapacity = 0;
    o.buyers["f1"].update = MemberUpdateAnswer::kFailed;
  });

  Command("开始添加");
  ASSERT_TRUE(WaitFor([&] { return CurrentRunProgress(app_->Crm()).tagFull; }, 60000));
  TaskCommand("停止添加");
  ASSERT_TRUE(WaitFor([&] { return boxes_.Count("已停止") == 1 && RunThreadsGone(); }, 60000));
  const std::vector<std::string> recorded = RecordedReasons();
  const auto exported = Exported();
  const std::string full = "标签已满：操作未完成：标签人数已满";
  for (const int row : {0, 2, 3}) {
    EXPECT_EQ(Cell(row, 2), "添加成功");
    EXPECT_EQ(Cell(row, 3), "标签失败");
    ExpectReasonEverywhere(row, full, exported, recorded);
  }
  // A row whose member update failed keeps that first trouble.
  EXPECT_EQ(Cell(1, 2), "添加失败");
  ExpectReasonEverywhere(1, "淘宝拒绝：添加会员信息失败", exported, recorded);
  ExpectReasonEverywhere(4, "", exported, recorded);
  EXPECT_EQ(EndBoxLines("已停止").back(), "标签已满3个，淘宝拒绝1个");
}

}  // namespace
}  // namespace marlowen::faults
