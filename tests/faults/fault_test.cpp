// The marketplace and the network misbehaving while the seller works in the real window:
// answers that never come, come cut off, reset or as garbage, a huge member list, storms
// of "访问受限", a tag that fills up, and the seller's own commands in the middle of a run.
// In every case the window keeps answering, no row is lost or worked twice, and the cells
// say what really happened.

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QTableView>

#include "app/program/list_history.h"
#include "app/program/task_menu_controller.h"
#include "app/program/startup.h"
#include "fault_fixture.h"

namespace marlowen::faults {
namespace {

using standin::AnswerFault;
using standin::FaultRule;
using standin::MemberUpdateAnswer;

const std::vector<std::string> kThreeBuyers = {"b0", "refused1", "b2"};

// --- one exchange of every worker goes wrong ---------------------------------------------

struct WorkerFault {
  const char* name;
  const char* path;
  bool stall;       // never answered; the request's deadline ends it
  FaultRule rule;   // otherwise: how the answer is spoilt
};

void PrintTo(const WorkerFault& fault, std::ostream* os) { *os << fault.name; }

class WorkerExchangeFault : public FaultFixture, public ::testing::WithParamInterface<WorkerFault> {};

TEST_P(WorkerExchangeFault, RunEndsWithEveryRowWorkedOnceAndHonestCells) {
  const WorkerFault& fault = GetParam();
  SelectTag("VIP会员&*1002|");
  AddBuyers(kThreeBuyers);
  Controls().threadCount.SetText("3");
  server_->Configure([&](standin::MarketplaceOptions& o) {
    o.latencyMs = 20;
    o.buyers["refused1"] = {.update = MemberUpdateAnswer::kFailed};
    if (fault.stall) {
      o.stalls.insert(fault.path);
    } else {
      o.faults[fault.path] = fault.rule;
    }
  });

  ExpectResponsive([this] { Command("开始添加"); }, "开始添加");
  EXPECT_TRUE(WaitFor([this] { return boxes_.Count("处理完毕") == 1 && RunThreadsGone(); }, 60000))
      << "the run did not end";
  ExpectWindowAnsweredEveryRequest();
  EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{"成功获取权限", "处理完毕"}));
  EXPECT_EQ(Requests(kMemberGroup), 3);
  ExpectHonestRows(kThreeBuyers, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WorkerExchangeFault,
    ::testing::Values(
        WorkerFault{"TradeCardNeverAnswers", "/tradecard/nameCard.htm", true, {}},
        WorkerFault{"MemberUpdateNeverAnswers", "/wangwang/updateMemberInfo.do", true, {}},
        WorkerFault{"MemberGroupNeverAnswers", "/member/resultMessage.htm", true, {}},
        // Cut inside the buyer ID: what arrived is the start of some other buyer's ID.
        WorkerFault{"TradeCardCutInsideTheBuyerId", "/tradecard/nameCard.htm", false,
                    {AnswerFault::kTruncated, "data-buyerId=\"300"}},
        WorkerFault{"TradeCardResetInsideTheBuyerId", "/tradecard/nameCard.htm", false,
                    {AnswerFault::kReset, "data-buyerId=\"300"}},
        // Cut before the answer says whether it worked.
        WorkerFault{"MemberUpdateCutOff", "/wangwang/updateMemberInfo.do", false, {AnswerFault::kTruncated, "\"msg\":\"%E"}},
        WorkerFault{"MemberUpdateReset", "/wangwang/updateMemberInfo.do", false, {AnswerFault::kReset, "\"msg\":\"%E"}},
        WorkerFault{"MemberGroupReset", "/member/resultMessage.htm", false, {AnswerFault::kReset, "<body>"}},
        WorkerFault{"TradeCardGarbage", "/tradecard/nameCard.htm", false, {AnswerFault::kGarbage}},
        WorkerFault{"MemberUpdateGarbage", "/wangwang/updateMemberInfo.do", false, {AnswerFault::kGarbage}},
        WorkerFault{"MemberGroupGarbage", "/member/resultMessage.htm", false, {AnswerFault::kGarbage}}),
    [](const auto& test) { return std::string(test.param.name); });

// --- the member list goes wrong: the tag fetch and the token fetch --------------------------

class MemberListFault : public FaultFixture, public ::testing::WithParamInterface<WorkerFault> {};

TEST_P(MemberListFault, NoTagsNoTokenNoRunAndTheWindowKeepsAnswering) {
  const WorkerFault& fault = GetParam();
  AddBuyers(kThreeBuyers);
  server_->Configure([&](standin::MarketplaceOptions& o) {
    if (fault.stall) {
      o.stalls.insert(fault.path);
    } else {
      o.faults[fault.path] = fault.rule;
    }
  });

  ExpectResponsive([this] { Command("获取标签"); }, "获取标签");
  EXPECT_EQ(Controls().tagBox.ItemCount(), 0);
  SelectTag("VIP会员&*1002|");  // a tag from before, so that the start gets as far as the token
  ExpectResponsive([this] { Command("开始添加"); }, "开始添加");
  PumpFor(200ms);  // a run that started by mistake would show itself here
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"获取权限失败"});
  EXPECT_TRUE(RunThreadsGone());
  ExpectHonestRows(kThreeBuyers, 0);
  std::lock_guard lock(app_->Crm().batch->lock);
  EXPECT_EQ(app_->Crm().batch->crmToken, "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MemberListFault,
    ::testing::Values(WorkerFault{"NeverAnswers", "/member/memberList.htm", true, {}},
                      // Cut inside the token: a part of it is no token.
                      WorkerFault{"CutInsideTheToken", "/member/memberList.htm", false,
                                  {AnswerFault::kTruncated, "_tb_token_=tok7"}},
                      WorkerFault{"ResetInsideTheToken", "/member/memberList.htm", false,
                                  {AnswerFault::kReset, "_tb_token_=tok7"}},
                      WorkerFault{"Garbage", "/member/memberList.htm", false, {AnswerFault::kGarbage}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FaultFixture, TwentyMegabyteMemberListStillGivesTagsAndToken) {
  server_->Configure([](standin::MarketplaceOptions& o) { o.memberListFiller = 20u << 20; });
  app_->Crm().requestTimeoutSeconds = 30;  // the page takes its time; this case is not about deadlines
  const std::vector<std::string> ids = {"big0", "big1"};
  AddBuyers(ids);
  ExpectResponsive([this] { Command("获取标签"); }, "获取标签");
  ASSERT_EQ(Controls().tagBox.ItemCount(), 3);
  EXPECT_EQ(LocalToUtf8(Controls().tagBox.ItemText(1)), "VIP会员&*1002|");
  Controls().tagBox.SetCurrentIndex(1);
  ExpectResponsive([this] { Command("开始添加"); }, "开始添加");
  EXPECT_TRUE(WaitFor([this] { return boxes_.Count("处理完毕") == 1 && RunThreadsGone(); }, 60000));
  ExpectWindowAnsweredEveryRequest();
  EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{"成功获取权限", "处理完毕"}));
  ExpectHonestRows(ids, 2);
  EXPECT_EQ(Cell(0, 3), "标签成功");
}

// --- the marketplace pushes back --------------------------------------------------------------

TEST_F(FaultFixture, RestrictedStormBacksOffWithoutLosingOrRepeatingRows) {
  SelectTag("VIP会员&*1002|");
  std::vector<std::string> ids;
  for (int i = 0; i < 16; ++i) ids.push_back("storm" + std::to_string(i));
  AddBuyers(ids);
  Controls().threadCount.SetText("8");
  server_->Configure([](standin::MarketplaceOptions& o) { o.rateLimitPerSecond = 3; });

  ExpectResponsive([this] { Command("开始添加"); }, "开始添加");
  EXPECT_TRUE(WaitFor([this] { return boxes_.Count("处理完毕") == 1 && RunThreadsGone(); }, 60000));
  ExpectWindowAnsweredEveryRequest();
  ExpectHonestRows(ids, 16);
  int restricted = 0;
  for (const auto& entry : server_->RequestLog()) restricted += entry.answer == "restricted";
  EXPECT_GT(restricted, 0) << "the storm never hit";
  EXPECT_EQ(server_->TagMembers("1002"), 16);  // the tag step follows the back-off too
}

TEST_F(FaultFixture, FullTagStopsTheRunUntilTheSellerAddsSlots) {
  SelectTag("VIP会员&*1002|");
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) ids.push_back("full" + std::to_string(i));
  AddBuyers(ids);
  Controls().threadCount.SetText("1");
  server_->Configure([](standin::MarketplaceOptions& o) { o.tagCapacity = 3; });

  ExpectResponsive([this] { Command("开始添加"); }, "开始添加");
  const std::string stop = Local("差不多满五千了，换个店铺吧");
  if (!WaitFor([&] { return Controls().statusLine.Text() == stop; }, 60000)) {
    std::string dump = "status[" + LocalToUtf8(Controls().statusLine.Text()) + "] boxes:";
    for (auto& b : boxes_.Texts()) dump += b + ";";
    for (int r = 0; r < 9; ++r) dump += "\n" + Cell(r, 1) + "|" + Cell(r, 2) + "|" + Cell(r, 3);
    for (const auto& e : server_->RequestLog()) dump += "\n" + e.target.substr(0, 60) + " -> " + e.answer;
    FAIL() << dump;
  }
  // Rows 3 to 6 are four refusals in a row; the stopped worker keeps the only slot.
  PumpFor(300ms);
  EXPECT_EQ(boxes_.Count("处理完毕"), 0);
  ExpectHonestRows(ids, 7);

  Controls().threadCount.SetText("10");
  EXPECT_TRUE(WaitFor([this] { return boxes_.Count("处理完毕") == 1 && RunThreadsGone(); }, 60000));
  ExpectHonestRows(ids, 9);
  EXPECT_EQ(server_->TagMembers("1002"), 3);
}

// The seller's session lapses while three workers run: the run takes no further row, the
// rows in flight end honestly, and one box says to sign in again instead of "处理完毕".
TEST_F(FaultFixture, LapsedSessionEndsTheRunWithItsOwnBox) {
  SelectTag("VIP会员&*1002|");
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back("lapse" + std::to_string(i));
  AddBuyers(ids);
  Controls().threadCount.SetText("3");
  server_->Configure([](standin::MarketplaceOptions& o) {
    o.latencyMs = 20;
    o.signInAddress = "https://127.0.0.1:9/member/login.jhtml";  // the stage's login host
    o.sessionRequests = 1 + 2 * 3;  // the token fetch and three rows' updates and groups
  });

  ExpectResponsive([this] { Command("开始添加"); }, "开始添加");
  const std::string lapsed = "登录已失效，请在“登录”页重新登录后再开始添加";
  EXPECT_TRUE(WaitFor([&] { return boxes_.Count(lapsed) == 1 && RunThreadsGone(); }, 60000));
  PumpFor(200ms);  // a second box, or a run that goes on, would show itself here
  ExpectWindowAnsweredEveryRequest();
  EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{"成功获取权限", lapsed}));
  int claimed = 0;  // rows are claimed in order; the hidden browser's card is no row's
  for (const std::string& target : server_->TargetsFor(kTradeCard)) {
    claimed += QueryValue(target, "uid")->starts_with("cntaobaolapse") ? 1 : 0;
  }
  EXPECT_LT(claimed, 12) << "the run went on after the session lapsed";
  ExpectHonestRows(ids, claimed);
  // The count is of members added: a worker whose update went through before the lapse
  // and whose tag step came after it counts, although the tag did not take the buyer.
  int added = 0;
  for (const auto& entry : server_->RequestLog()) {
    added += entry.target.starts_with(kMemberUpdate) && entry.answer == "added" ? 1 : 0;
  }
  EXPECT_EQ(Controls().addedCount.Text(), Local("已添加" + std::to_string(added) + "个"));
}

// --- the seller's own commands in the middle of a run --------------------------------------

TEST_F(FaultFixture, FailedTokenFetchDuringARunLeavesItsRowsHonest) {
  SelectTag("VIP会员&*1002|");
  const std::vector<std::string> ids = {"t0", "t1", "t2", "t3", "t4", "t5"};
  AddBuyers(ids);
  Controls().threadCount.SetText("1");
  server_->Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 40; });
  ExpectResponsive([this] { Command("开始添加"); }, "开始添加");
  ASSERT_TRUE(WaitFor([this] { return !Cell(2, 3).empty(); }, 60000));

  server_->Configure([](standin::MarketplaceOptions& o) {
    o.faults["/member/memberList.htm"] = {AnswerFault::kGarbage};
  });
  ExpectResponsive([this] { Command("开始添加"); }, "second 开始添加");
  EXPECT_TRUE(WaitFor([this] { return boxes_.Count("处理完毕") == 1 && RunThreadsGone(); }, 60000));
  EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{"成功获取权限", "获取权限失败", "处理完毕"}));
  ExpectHonestRows(ids, 6);
  // The failed start took the token from the run: its last rows went out without one.
  EXPECT_EQ(QueryValue(server_->TargetsFor(kMemberUpdate).back(), "_tb_token_"), "");
}

class SecondStart : public FaultFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(SecondStart, JoinsTheRunAndEveryRowIsWorkedOnce) {
  const bool duringFirstStart = GetParam();
  SelectTag("VIP会员&*1002|");
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back("twice" + std::to_string(i));
  AddBuyers(ids);
  Controls().threadCount.SetText("2");
  server_->Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 60; });
  if (duringFirstStart) {
    // The seller clicks again while the first start still waits for its token.
    QTimer::singleShot(20, [this] { Command("开始添加"); });
    ExpectResponsive([this] { Command("开始添加"); }, "开始添加");
  } else {
    ExpectResponsive([this] { Command("开始添加"); }, "开始添加");
    ASSERT_TRUE(WaitFor([this] { return !Cell(0, 3).empty(); }, 60000));
    ExpectResponsive([this] { Command("开始添加"); }, "second 开始添加");
  }
  EXPECT_TRUE(WaitFor([this] { return boxes_.Count("处理完毕") == 2 && RunThreadsGone(); }, 60000));
  EXPECT_EQ(boxes_.Count("成功获取权限"), 2);
  ExpectHonestRows(ids, 8);
}

INSTANTIATE_TEST_SUITE_P(Faults, SecondStart, ::testing::Values(false, true), [](const auto& test) {
  return std::string(test.param ? "WhileTheFirstStartWaitsForItsToken" : "DuringTheRun");
});

TEST_F(FaultFixture, ImportDuringARunAddsRowsTheRunWorksThrough) {
  SelectTag("VIP会员&*1002|");
  AddBuyers({"i0", "i1"});
  Controls().threadCount.SetText("1");
  server_->Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 60; });
  const std::string file = ::testing::TempDir() + "fault_import_buyers.txt";
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("i2\r\ni3\r\ni4\r\n", out);
    std::fclose(out);
  }
  app_->Window()->FileDialog().SetChooser([&] { return std::optional<QString>(QString::fromStdString(file)); });

  ExpectResponsive([this] { Command("开始添加"); }, "开始添加");
  ASSERT_TRUE(WaitFor([this] { return Requests(kTradeCard) > 0; }, 60000));
  ExpectResponsive([this] { Command("导入旺旺"); }, "导入旺旺");
  EXPECT_EQ(List().RowCount(), 5);
  EXPECT_EQ(Cell(2, 0), "1");  // numbered within the import
  EXPECT_TRUE(WaitFor([this] { return boxes_.Count("处理完毕") == 1 && RunThreadsGone(); }, 60000));
  ExpectHonestRows({"i0", "i1", "i2", "i3", "i4"}, 5);
  std::remove(file.c_str());
}

// From the click on "开始添加", while it still fetches its token, the list is the run's:
// "清空名单" and "删除选中行" given then say so and leave every row, and the run works them
// all. Let through, the clear would leave the run an empty list that it ends at once with
// "处理完毕".
TEST_F(FaultFixture, ClearAndDeleteDuringTheTokenFetchLeaveTheRunItsRows) {
  SelectTag("VIP会员&*1002|");
  for (const char* command : {"清空名单", "删除选中行"}) {
    SCOPED_TRACE(command);
    const std::vector<std::string> ids = {std::string(command) + "0", std::string(command) + "1"};
    List().Clear();
    AddBuyers(ids);
    List().SetSelectedRanges({{0, 0}});
    // The seller's command comes while the member list's answer is held: the start waits
    // for it, letting the window's events through.
    auto given = std::make_shared<std::atomic<bool>>(false);
    server_->Configure([this, command, given](standin::MarketplaceOptions& o) {
      o.beforeAnswer = [this, command, given](const std::string& path) {
        if (path != kMemberList || given->exchange(true)) return;
        auto done = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(app_->Window(), [this, command, done] {
          Command(command);
          *done = true;
        });
        const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!*done && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      };
    });
    const int ended = boxes_.Count("处理完毕");
    Command("开始添加");
    ASSERT_TRUE(WaitFor([&] { return boxes_.Count("处理完毕") == ended + 1 && RunThreadsGone(); }, 60000));
    EXPECT_TRUE(*given);
    EXPECT_EQ(boxes_.Count("正在添加，请先停止添加"), ended + 1);
    ASSERT_EQ(List().RowCount(), 2);
    for (int row = 0; row < 2; ++row) EXPECT_EQ(Cell(row, 2), "添加成功") << row;
  }
}

// "历史名单" left open through a run follows it: when the run has ended, the list's line
// holds what the run made of it, without the dialog being opened again.
TEST_F(FaultFixture, OpenHistoryFollowsARun) {
  SelectTag("VIP会员&*1002|");
  Controls().threadCount.SetText("2");
  const std::string file = ::testing::TempDir() + "fault_history_buyers.txt";
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("h0\r\nh1\r\nh2\r\nh3\r\nh4\r\nh5\r\n", out);
    std::fclose(out);
  }
  server_->Configure([](standin::MarketplaceOptions& o) { o.buyers["h4"].update = standin::MemberUpdateAnswer::kFailed; });
  app_->Window()->FileDialog().SetChooser([&] { return std::optional<QString>(QString::fromStdString(file)); });
  Command("导入旺旺");
  ASSERT_EQ(List().RowCount(), 6);
  Command("历史名单…");
  ListHistory& history = app_->Tasks().History();
  ASSERT_TRUE(WaitFor([&] { return history.Dialog() != nullptr && history.Complete(); }, 60000));
  ASSERT_EQ(history.Dialog()->Table()->model()->rowCount(), 1);
  EXPECT_EQ(history.Dialog()->LineAt(0).unfinished, 6);

  Command("开始添加");
  ASSERT_TRUE(WaitFor([this] { return boxes_.Count("处理完毕") == 1 && RunThreadsGone(); }, 60000));
  const RowTally tally = TallyRows(List());
  EXPECT_EQ(tally.added, 5);
  EXPECT_EQ(tally.failed, 1);
  const auto followed = [&] {
    const HistoryLine line = history.Dialog()->LineAt(0);
    return line.added == tally.added && line.tagged == tally.tagged && line.failed == tally.failed &&
           line.unfinished == 0;
  };
  EXPECT_TRUE(WaitFor(followed, 60000));
  std::remove(file.c_str());
}

// --- the maker's notice host is out of reach at start-up --------------------------------------

struct NoticeOutage {
  const char* name;
  bool stalled;  // false: nothing listens on the port
};

void PrintTo(const NoticeOutage& outage, std::ostream* os) { *os << outage.name; }

class NoticeHostOutage : public FaultFixture, public ::testing::WithParamInterface<NoticeOutage> {};

// A port that nothing listens on: bound, then let go.
int ClosedPort() {
  standin::MarketplaceServer probe;
  if (!probe.Start("127.0.0.1", 0)) return 9;
  const int port = probe.Port();
  probe.Stop();
  return port;
}

TEST_P(NoticeHostOutage, StartUpEndsWithTheWindowShown) {
  const NoticeOutage& outage = GetParam();
  Settings settings = FixtureSettings();
  if (outage.stalled) {
    server_->Configure([](standin::MarketplaceOptions& o) { o.stalls.insert("/notice.htm"); });
  } else {
    const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
    settings.noticePageUrl = "http://" + closed + "/notice.htm";
    settings.statusImageHost = closed;
  }
  // The single-instance mark of this start-up only: other tests may hold theirs.
  std::string runtime = ::testing::TempDir() + "fault_runtime_XXXXXX";
  ASSERT_NE(mkdtemp(runtime.data()), nullptr);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  MakeApplication(settings);

  // Before its window exists the start-up waits for its two fetches, at most until their
  // own deadline: the stand-in answers at once here, and only the stalled page is late.
  gate_->Open();
  const auto start = Clock::now();
  RunStartup(*app_);
  EXPECT_LT(Clock::now() - start, std::chrono::minutes(1)) << "the fetch's deadline did not end the wait";
  ASSERT_NE(app_->Window(), nullptr);
  EXPECT_TRUE(app_->Window()->isVisible());
  EXPECT_TRUE(app_->Window()->isEnabled());
  EXPECT_TRUE(boxes_.Texts().empty()) << "no update was offered, so nothing was asked";
  unsetenv("XDG_RUNTIME_DIR");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NoticeHostOutage,
    ::testing::Values(NoticeOutage{"NothingListens", false}, NoticeOutage{"NeverAnswers", true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace marlowen::faults
