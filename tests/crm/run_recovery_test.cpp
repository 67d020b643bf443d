// Runs a seller can lean on, against the stand-in: no run without a tag, a full tag answered
// with another tag and "重试失败", a retry that redoes only what failed, a marketplace that
// goes away in the middle of a run, and a progress line that keeps up with the rows.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "crm_fixture.h"

namespace marlowen::test {
namespace {

using namespace std::chrono_literals;
using standin::MemberUpdateAnswer;

const char* const kNoTag = "请先获取标签并选择一个标签";
const char* const kUnreachable = "连接不上淘宝，已停止添加。网络恢复后可用“任务”菜单继续";

void (*const kRunCommands[])(const CrmContext&) = {StartRun, ContinueRun, RetryFailedRows};

class RunRecovery : public CrmFixture {
 protected:
  void SetUp() override {
    CrmFixture::SetUp();
    SignIn();
  }

  static std::vector<std::string> Buyers(const std::string& prefix, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(prefix + std::to_string(i));
    return ids;
  }

  // How often the stand-in answered each key (a query value of the request) with `answer`.
  std::map<std::string, int> Answered(const char* path, const std::string& answer, const std::string& key) const {
    std::map<std::string, int> counts;
    for (const auto& entry : Requests(path)) {
      if (entry.answer == answer) ++counts[QueryValue(entry.target, key)];
    }
    return counts;
  }

  // Each buyer was added once and tagged once: member updates by escaped name, member
  // groups by buyer ID.
  void ExpectEveryBuyerAddedAndTaggedOnce(int buyers) {
    const auto updates = Answered(kMemberUpdate, "added", "name");
    EXPECT_EQ(updates.size(), static_cast<std::size_t>(buyers));
    for (const auto& [name, count] : updates) EXPECT_EQ(count, 1) << "member update for " << name;
    const auto tagged = Answered(kMemberGroup, "tagged", "buyerId");
    EXPECT_EQ(tagged.size(), static_cast<std::size_t>(buyers));
    for (const auto& [buyer, count] : tagged) EXPECT_EQ(count, 1) << "tagged " << buyer;
    for (int row = 0; row < buyers; ++row) {
      EXPECT_EQ(Cell(row, 2), Local("添加成功")) << row;
      EXPECT_EQ(Cell(row, 3), Local("标签成功")) << row;
    }
    EXPECT_EQ(controls_.addedCount.Text(), Local("已添加" + std::to_string(buyers) + "个"));
  }

  void WaitForStatus(const std::string& utf8) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (controls_.statusLine.Text() != Local(utf8) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(controls_.statusLine.Text(), Local(utf8));
  }

  int LiveWorkers() {
    std::lock_guard lock(context_.batch->lock);
    return context_.batch->liveWorkers;
  }
};

// --- no tag picked ----------------------------------------------------------------------

class NoTagPicked : public RunRecovery, public ::testing::WithParamInterface<int> {};

TEST_P(NoTagPicked, OneBoxAndNothingSent) {
  AddBuyers({"n0", "n1"});
  controls_.buyerList.SetCellText(1, 2, Local("添加失败"));  // something to retry
  void (*const command)(const CrmContext&) = kRunCommands[GetParam()];

  command(context_);  // tags never fetched
  FetchTagList(context_);
  ASSERT_EQ(controls_.tagBox.ItemCount(), 3);
  ASSERT_EQ(controls_.tagBox.CurrentIndex(), -1);
  const std::size_t requests = server_.RequestLog().size();
  command(context_);  // fetched, none picked

  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{kNoTag, kNoTag}));
  EXPECT_EQ(server_.RequestLog().size(), requests) << "a request went out without a tag";
  EXPECT_EQ(server_.TargetsFor("/member/memberList.htm").size(), 1u) << "only the tag fetch's";
  EXPECT_TRUE(browser_.addresses.empty());
  EXPECT_TRUE(WaitForRunThreads(context_, 0));
  EXPECT_FALSE(CurrentRunProgress(context_).running);
  EXPECT_EQ(Cell(0, 2), "");
}

INSTANTIATE_TEST_SUITE_P(Commands, NoTagPicked, ::testing::Values(0, 1, 2), [](const auto& test) {
  return std::string(test.param == 0 ? "Start" : test.param == 1 ? "Continue" : "Retry");
});

// --- a full tag, another tag, "重试失败" ------------------------------------------------

// The tag takes two members; rows 2 to 5 are four refusals in a row, so the worker of row 5
// stops and keeps the only slot. With six rows that ends the run; with eight the run is
// held, rows 6 and 7 unclaimed. The seller picks another tag and retries: the retry gets
// the thread count back, tags the refused rows without updating them again, and with
// "继续添加" after it every buyer is added once and tagged once, in one of the two tags.
class FullTagThenRetry : public RunRecovery, public ::testing::WithParamInterface<bool> {};

TEST_P(FullTagThenRetry, EveryBuyerIsAddedOnceAndTaggedOnceInOneOfTheTwoTags) {
  const bool held = GetParam();
  const int buyers = held ? 8 : 6;
  AddBuyers(Buyers("full", buyers));
  SelectTag("VIP会员&*1002|");
  controls_.threadCount.SetText("1");
  server_.Configure([](standin::MarketplaceOptions& o) { o.tagCapacity = 2; });

  StartRun(context_);
  WaitForStatus("差不多满五千了，换个店铺吧");
  for (int row = 0; row < 6; ++row) EXPECT_EQ(Cell(row, 3), Local(row < 2 ? "标签成功" : "标签失败")) << row;
  if (held) {
    std::this_thread::sleep_for(50ms);  // some twenty passes, none of which starts a worker
    const RunProgress progress = CurrentRunProgress(context_);
    EXPECT_TRUE(progress.running);
    EXPECT_TRUE(progress.tagFull);
    EXPECT_EQ(progress.finished, 6);
    EXPECT_EQ(progress.rows, 8);
    EXPECT_EQ(Cell(6, 2), "");
    EXPECT_EQ(desktop_.Count("处理完毕"), 0);
  } else {
    ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, 60s));
    ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
    EXPECT_EQ(LiveWorkers(), 0) << "the held slot outlived its run";
  }

  // Another tag, which has room.
  server_.Configure([](standin::MarketplaceOptions& o) { o.tagCapacity = -1; });
  SelectTag("新客户&*1003|");
  RetryFailedRows(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", held ? 1 : 2, 60s)) << "the retry never got a slot";
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  if (held) {
    ContinueRun(context_);
    ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 2, 60s));
    ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  }

  ExpectEveryBuyerAddedAndTaggedOnce(buyers);
  EXPECT_EQ(server_.TagMembers("1002"), 2);
  EXPECT_EQ(server_.TagMembers("1003"), buyers - 2);
  // The held run gave way without a box of its own.
  EXPECT_EQ(desktop_.Count("已停止"), 0);
  EXPECT_EQ(desktop_.Count("处理完毕"), 2);
  EXPECT_EQ(LiveWorkers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, FullTagThenRetry, ::testing::Values(false, true), [](const auto& test) {
  return std::string(test.param ? "RunHeldWithRowsLeft" : "RunEndedAtTheLastRow");
});

// A row "添加成功" + "标签失败" gets its tag step alone, so a member update that now never
// answers cannot turn its true success into "添加失败", nor count it twice; a row
// "添加失败" gets both steps.
TEST_F(RunRecovery, ARetryNeverUpdatesAMemberTwice) {
  SelectTag("VIP会员&*1002|");
  AddBuyers({"a0", "a1", "a2"});
  SetRule("a0", {.tagRefused = true});
  SetRule("a1", {.update = MemberUpdateAnswer::kFailed});
  controls_.threadCount.SetText("1");
  RunToEnd();
  ASSERT_EQ(Cell(0, 2), Local("添加成功"));
  ASSERT_EQ(Cell(0, 3), Local("标签失败"));
  ASSERT_EQ(Cell(1, 2), Local("添加失败"));
  ASSERT_EQ(controls_.addedCount.Text(), Local("已添加2个"));
  const std::size_t updatesBefore = Requests(kMemberUpdate).size();

  context_.requestTimeoutSeconds = 1;
  server_.Configure([](standin::MarketplaceOptions& o) {
    o.buyers.clear();
    o.stalls.insert(kMemberUpdate);
  });
  RetryFailedRows(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 2, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));

  const auto updates = Requests(kMemberUpdate);
  ASSERT_EQ(updates.size(), updatesBefore + 1) << "only the failed update is tried again";
  EXPECT_EQ(QueryValue(updates.back().target, "name"), "%61%31");  // a1
  EXPECT_EQ(Cell(0, 2), Local("添加成功"));
  EXPECT_EQ(Cell(0, 3), Local("标签成功"));
  EXPECT_EQ(Cell(1, 2), Local("添加失败"));  // its update went unanswered
  EXPECT_EQ(controls_.addedCount.Text(), Local("已添加2个"));
}

// Buyers the marketplace does not know: their member-group requests go out without a buyer
// ID and are refused, which says nothing of the tag's room.
TEST_F(RunRecovery, UnknownBuyersNeverFillATag) {
  SelectTag("VIP会员&*1002|");
  const std::vector<std::string> buyers = Buyers("who", 6);
  AddBuyers(buyers);
  for (const std::string& buyer : buyers) SetRule(buyer, {.unknown = true});
  controls_.threadCount.SetText("1");
  RunToEnd();
  for (int row = 0; row < 6; ++row) EXPECT_EQ(Cell(row, 3), Local("标签失败")) << row;
  EXPECT_EQ(Requests(kTradeCard).size(), 6u);
  EXPECT_NE(controls_.statusLine.Text(), Local("差不多满五千了，换个店铺吧"));
  EXPECT_EQ(LiveWorkers(), 0);
}

// --- the marketplace goes away ------------------------------------------------------------

struct Outage {
  const char* name;
  bool drop;  // connections dropped unanswered; otherwise requests that are never answered
};

void PrintTo(const Outage& outage, std::ostream* os) { *os << outage.name; }

class MarketplaceGone : public RunRecovery, public ::testing::WithParamInterface<Outage> {};

// Ten workers in flight when the marketplace goes: the run claims no further row, the rows
// in flight finish with the outcomes the exchanges gave them, and one box ends the run
// within a few request deadlines. No tag step without an answer counts toward a full tag.
// Once the marketplace is back, "继续添加" and "重试失败" finish the list.
TEST_P(MarketplaceGone, OneBoxEndsTheRunAndTheMenuFinishesItLater) {
  constexpr int kBuyers = 60;
  // Short where answers never come; otherwise long enough that no answer the stand-in gave
  // is lost to a deadline on a busy machine, which would rightly work its row again.
  context_.requestTimeoutSeconds = GetParam().drop ? 10 : 2;
  SelectTag("VIP会员&*1002|");
  AddBuyers(Buyers("gone", kBuyers));
  controls_.threadCount.SetText("10");
  LabelHistory status;
  status.Watch(controls_.statusLine);
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 5; });

  StartRun(context_);
  while (Requests(kMemberGroup).size() < 10) std::this_thread::sleep_for(1ms);
  const auto gone = std::chrono::steady_clock::now();
  const int answered = static_cast<int>(server_.RequestLog().size());
  server_.Configure([&](standin::MarketplaceOptions& o) {
    if (GetParam().drop) {
      o.dropAfterRequests = answered;
    } else {
      o.stalls = {kTradeCard, kMemberUpdate, kMemberGroup};
    }
  });
  // Eight exchanges without an answer, then the three of each row in flight: a few deadlines.
  ASSERT_TRUE(desktop_.WaitForBoxes(kUnreachable, 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  const auto took = std::chrono::steady_clock::now() - gone;
  std::printf("the run ended %.1f s after the marketplace went\n", std::chrono::duration<double>(took).count());

  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", kUnreachable}));
  EXPECT_EQ(status.Count(Local("差不多满五千了，换个店铺吧")), 0);
  EXPECT_FALSE(CurrentRunProgress(context_).running);
  EXPECT_EQ(LiveWorkers(), 0);
  int worked = 0;
  for (int row = 0; row < kBuyers; ++row) {
    EXPECT_EQ(Cell(row, 2).empty(), Cell(row, 3).empty()) << "row " << row << " half written";
    worked += Cell(row, 3).empty() ? 0 : 1;
  }
  EXPECT_LT(worked, kBuyers) << "the run went on without the marketplace";

  server_.Configure([](standin::MarketplaceOptions& o) {
    o.dropAfterRequests = 0;
    o.stalls.clear();
  });
  ContinueRun(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  RetryFailedRows(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 2, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  ExpectEveryBuyerAddedAndTaggedOnce(kBuyers);
}

INSTANTIATE_TEST_SUITE_P(Outages, MarketplaceGone,
                         ::testing::Values(Outage{"ConnectionsDropped", true}, Outage{"NothingAnswers", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- the progress line ---------------------------------------------------------------------

// A row counts as soon as its two cells hold their outcome, not after the pause that follows
// it; a back-off tells how long it still waits; and the bar ends with the run's last row,
// for a run over some rows as for one over all.
TEST_F(RunRecovery, ProgressKeepsUpWithTheRowsAndTellsOfABackOff) {
  SelectTag("VIP会员&*1002|");
  AddBuyers({"p0", "p1", "p2"});
  SetRule("p1", {.update = MemberUpdateAnswer::kRestricted});
  controls_.threadCount.SetText("1");
  context_.pauses.restrictedBackOff = 900000;

  // Counted while the row's worker still pauses: in a process of its own (which ends without
  // waiting for its worker), a pause after the row of ten minutes, and a minute at most for
  // the count to show.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        context_.pauses.afterRow = 600000000;
        StartRun(context_);
        const auto guard = std::chrono::steady_clock::now() + 60s;
        RunProgress counted;
        while ((counted = CurrentRunProgress(context_)).finished < 1 && std::chrono::steady_clock::now() < guard) {
          std::this_thread::sleep_for(1ms);
        }
        std::fprintf(stderr, "finished %d of %d, bar %d of %d\n", counted.finished, counted.rows,
                     controls_.progressBar.Position(), controls_.progressBar.Maximum());
        std::_Exit(counted.finished == 1 && counted.rows == 3 && controls_.progressBar.Position() == 1 &&
                           controls_.progressBar.Maximum() == 3
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");

  StartRun(context_);
  WaitForStatus("网络访问受限，先歇一分钟");
  RunProgress progress = CurrentRunProgress(context_);
  EXPECT_GT(progress.backOffMicroseconds, 0);
  EXPECT_LE(progress.backOffMicroseconds, 900000);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  EXPECT_EQ(CurrentRunProgress(context_).backOffMicroseconds, 0);
  EXPECT_EQ(controls_.progressBar.Position(), 3);

  // "继续添加" over the backed-off row alone: one row, and the bar full when it is done.
  SetRule("p1", {});
  context_.pauses.afterRow = 1000;
  ContinueRun(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 2, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  progress = CurrentRunProgress(context_);
  EXPECT_EQ(progress.rows, 1);
  EXPECT_EQ(progress.finished, 1);
  EXPECT_EQ(controls_.progressBar.Maximum(), 1);
  EXPECT_EQ(controls_.progressBar.Position(), 1);
  EXPECT_EQ(controls_.addedCount.Text(), Local("已添加3个"));
}

}  // namespace
}  // namespace marlowen::test
