// "停止添加", "继续添加", "重试失败", the rows the import marked unworkable, and the
// progress the window polls: whole runs against the stand-in.

#include <set>
#include <thread>

#include "crm_fixture.h"

namespace marlowen::test {
namespace {

using namespace std::chrono_literals;
using standin::MemberUpdateAnswer;

class RunControls : public CrmFixture {
 protected:
  void SetUp() override {
    CrmFixture::SetUp();
    SignIn();
    SelectTag("VIP会员&*1002|");
  }

  // The Wangwang IDs of the trade cards asked for, in order of arrival, from `from` on.
  std::vector<std::string> CardBuyers(std::size_t from = 0) const {
    std::vector<std::string> buyers;
    const auto cards = server_.TargetsFor(kTradeCard);
    for (std::size_t i = from; i < cards.size(); ++i) {
      const std::size_t at = cards[i].find("&uid=cntaobao") + 13;
      buyers.push_back(cards[i].substr(at, cards[i].find('&', at) - at));
    }
    return buyers;
  }

  void WaitForCards(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (server_.TargetsFor(kTradeCard).size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(server_.TargetsFor(kTradeCard).size(), count);
  }

  void WaitForRunEnd(const std::string& box, int count = 1) {
    ASSERT_TRUE(desktop_.WaitForBoxes(box, count, 60s)) << box;
    ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  }

  // Every row holds both statuses or neither: a stop never leaves a row half written.
  void ExpectWholeRows(int rows) {
    for (int row = 0; row < rows; ++row) {
      EXPECT_EQ(Cell(row, 2).empty(), Cell(row, 3).empty()) << "row " << row << " half written";
    }
  }
};

TEST_F(RunControls, StopEndsTheRunAfterTheRowsInFlightWithOneBox) {
  std::vector<std::string> buyers;
  for (int i = 0; i < 12; ++i) buyers.push_back("s" + std::to_string(i));
  AddBuyers(buyers);
  controls_.threadCount.SetText("3");
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 40; });
  StopRun(context_);  // no run yet: nothing happens
  EXPECT_FALSE(CurrentRunProgress(context_).running);

  StartRun(context_);
  WaitForCards(3);
  const RunProgress during = CurrentRunProgress(context_);
  EXPECT_TRUE(during.running);
  EXPECT_FALSE(during.stopping);
  EXPECT_EQ(during.rows, 12);
  StopRun(context_);
  EXPECT_TRUE(CurrentRunProgress(context_).stopping);
  const std::size_t cardsAtStop = server_.TargetsFor(kTradeCard).size();
  WaitForRunEnd("已停止");

  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", "已停止"}));
  // At most the row that a pass was claiming as the stop came follows it.
  const std::size_t worked = server_.TargetsFor(kTradeCard).size();
  EXPECT_LE(worked, cardsAtStop + 1);
  EXPECT_LT(worked, buyers.size());
  EXPECT_EQ(server_.TargetsFor(kMemberGroup).size(), worked) << "a row in flight was not finished";
  ExpectWholeRows(12);
  for (std::size_t row = 0; row < buyers.size(); ++row) {
    EXPECT_EQ(Cell(static_cast<int>(row), 2).empty(), row >= worked) << row;
  }
  const RunProgress after = CurrentRunProgress(context_);
  EXPECT_FALSE(after.running);
  EXPECT_EQ(after.finished, static_cast<int>(worked));
  EXPECT_EQ(after.liveWorkers, 0);
  std::lock_guard lock(context_.batch->lock);
  EXPECT_EQ(context_.batch->liveWorkers, 0);
  EXPECT_EQ(context_.batch->nextRow, 0);
}

TEST_F(RunControls, ContinueWorksExactlyTheEmptyRowsInOrder) {
  AddBuyers({"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"});
  SetRule("c1", {.update = MemberUpdateAnswer::kRestricted});  // backs off: stays empty
  SetRule("c2", {.update = MemberUpdateAnswer::kFailed});
  controls_.threadCount.SetText("1");
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 20; });
  StartRun(context_);
  WaitForCards(4);
  StopRun(context_);
  WaitForRunEnd("已停止");
  const std::size_t firstRun = server_.TargetsFor(kTradeCard).size();
  ASSERT_LT(firstRun, 8u);
  std::vector<std::string> expected = {"c1"};
  for (std::size_t row = firstRun; row < 8; ++row) expected.push_back("c" + std::to_string(row));

  SetRule("c1", {});
  ContinueRun(context_);
  WaitForRunEnd("处理完毕");

  EXPECT_EQ(CardBuyers(firstRun), expected);
  EXPECT_EQ(Cell(2, 2), Local("添加失败")) << "a failed row is not the continue's";
  for (int row = 0; row < 8; ++row) {
    if (row != 2) {
      EXPECT_EQ(Cell(row, 2), Local("添加成功")) << row;
    }
    EXPECT_EQ(Cell(row, 3), Local("标签成功")) << row;
  }
  const RunProgress progress = CurrentRunProgress(context_);
  EXPECT_EQ(progress.rows, static_cast<int>(expected.size()));
  EXPECT_EQ(progress.finished, progress.rows);
  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", "已停止", "成功获取权限", "处理完毕"}));
}

TEST_F(RunControls, RetryWorksExactlyTheFailedRows) {
  AddBuyers({"r0", "r1", "r2", "r3", "r4", "r5"});
  SetRule("r1", {.update = MemberUpdateAnswer::kFailed});
  SetRule("r3", {.tagRefused = true});
  SetRule("r4", {.update = MemberUpdateAnswer::kWrongParameters});  // backs off: not a failure
  controls_.threadCount.SetText("1");  // so that the cards arrive in the order of the claims
  RunToEnd();
  ASSERT_EQ(Cell(1, 2), Local("添加失败"));
  ASSERT_EQ(Cell(3, 3), Local("标签失败"));
  ASSERT_EQ(Cell(4, 2), "");
  const std::size_t firstRun = server_.TargetsFor(kTradeCard).size();

  server_.Configure([](standin::MarketplaceOptions& o) { o.buyers.clear(); });
  RetryFailedRows(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 2, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));

  EXPECT_EQ(CardBuyers(firstRun), (std::vector<std::string>{"r1", "r3"}));
  EXPECT_EQ(Cell(1, 2), Local("添加成功"));
  EXPECT_EQ(Cell(3, 3), Local("标签成功"));
  EXPECT_EQ(Cell(4, 2), "") << "a backed-off row is left to 继续添加";

  // Nothing failed any more: a second retry works nothing and just ends.
  const std::size_t afterRetry = server_.TargetsFor(kTradeCard).size();
  RetryFailedRows(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 3, 60s));
  EXPECT_EQ(server_.TargetsFor(kTradeCard).size(), afterRetry);
}

// The full-tag stop of a continue or retry run counts its own rows only: failures that
// earlier runs left in the neighbouring rows say nothing of the tag now.
TEST_F(RunControls, AContinueJudgesAFullTagByItsOwnRowsOnly) {
  AddBuyers({"f0", "f1", "f2", "f3"});
  for (const char* id : {"f0", "f1", "f2"}) SetRule(id, {.tagRefused = true});
  SetRule("f3", {.update = MemberUpdateAnswer::kWrongParameters});  // backs off: left to continue
  controls_.threadCount.SetText("1");
  RunToEnd();
  ASSERT_EQ(Cell(2, 3), Local("标签失败"));
  ASSERT_EQ(Cell(3, 2), "");

  SetRule("f3", {.tagRefused = true});
  ContinueRun(context_);
  WaitForRunEnd("处理完毕", 2);

  EXPECT_EQ(Cell(3, 3), Local("标签失败"));
  EXPECT_NE(controls_.statusLine.Text(), Local("差不多满五千了，换个店铺吧"));
  std::lock_guard lock(context_.batch->lock);
  EXPECT_EQ(context_.batch->liveWorkers, 0) << "the worker kept its slot as if the tag were full";
}

// A stop given while the run winds down, then "继续添加" at once: the continue waits for
// the rows in flight to settle, so none of them is worked twice.
TEST_F(RunControls, AContinueDuringAStopBeginsOnceTheStoppedRunHasEnded) {
  AddBuyers({"w0", "w1", "w2", "w3", "w4", "w5"});
  controls_.threadCount.SetText("2");
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 60; });
  StartRun(context_);
  WaitForCards(2);
  StopRun(context_);
  ContinueRun(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  const auto buyers = CardBuyers();
  EXPECT_EQ(std::set<std::string>(buyers.begin(), buyers.end()).size(), buyers.size()) << "a row was worked twice";
  EXPECT_EQ(buyers.size(), 6u);
  EXPECT_EQ(desktop_.Count("已停止"), 1);
  for (int row = 0; row < 6; ++row) EXPECT_EQ(Cell(row, 3), Local("标签成功")) << row;
}

// "重试失败" during a "继续添加" run works the failed rows after that run, not the other
// run's rows in its place: each run ends with its own "处理完毕", and every row is worked
// once by the run it belongs to.
TEST_F(RunControls, ARetryDuringAContinueRunFollowsIt) {
  AddBuyers({"f0", "f1", "f2"});
  SetRule("f1", {.update = MemberUpdateAnswer::kFailed});
  controls_.threadCount.SetText("1");
  RunToEnd();
  ASSERT_EQ(Cell(1, 2), Local("添加失败"));
  AddBuyers({"n0", "n1", "n2", "n3"});
  SetRule("f1", {});
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 60; });
  const std::size_t before = server_.TargetsFor(kTradeCard).size();
  ContinueRun(context_);
  WaitForCards(before + 1);
  RetryFailedRows(context_);
  WaitForRunEnd("处理完毕", 3);
  EXPECT_EQ(CardBuyers(before), (std::vector<std::string>{"n0", "n1", "n2", "n3", "f1"}));
  EXPECT_EQ(Cell(1, 2), Local("添加成功"));
  EXPECT_EQ(Cell(1, 3), Local("标签成功"));
  for (int row = 3; row < 7; ++row) EXPECT_EQ(Cell(row, 3), Local("标签成功")) << row;
  EXPECT_EQ(desktop_.Count("成功获取权限"), 3);
}

class UnworkableRows : public RunControls, public ::testing::WithParamInterface<int> {};

TEST_P(UnworkableRows, AreNeverWorkedByAnyRun) {
  AddBuyers({"u0", "u1", "u2", "u3", "u4"});
  const std::string tooLong = Local("帐号过长");
  const std::string unrepresentable = Local("编码无法表示");
  controls_.buyerList.SetCellText(1, 2, tooLong);
  controls_.buyerList.SetCellText(4, 2, unrepresentable);  // the last row too
  SetRule("u2", {.update = MemberUpdateAnswer::kFailed});
  controls_.threadCount.SetText("1");
  if (GetParam() == 2) RunToEnd();  // so that there is a failed row to retry
  const std::size_t before = server_.TargetsFor(kTradeCard).size();

  void (*const commands[])(const CrmContext&) = {StartRun, ContinueRun, RetryFailedRows};
  commands[GetParam()](context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", GetParam() == 2 ? 2 : 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));

  const std::vector<std::vector<std::string>> expected = {{"u0", "u2", "u3"}, {"u0", "u2", "u3"}, {"u2"}};
  EXPECT_EQ(CardBuyers(before), expected[GetParam()]);
  EXPECT_EQ(Cell(1, 2), tooLong);
  EXPECT_EQ(Cell(1, 3), "");
  EXPECT_EQ(Cell(4, 2), unrepresentable);
  EXPECT_EQ(Cell(4, 3), "");
  EXPECT_EQ(CurrentRunProgress(context_).rows, static_cast<int>(expected[GetParam()].size()));
}

INSTANTIATE_TEST_SUITE_P(Commands, UnworkableRows, ::testing::Values(0, 1, 2), [](const auto& test) {
  return std::string(test.param == 0 ? "Start" : test.param == 1 ? "Continue" : "Retry");
});

}  // namespace
}  // namespace marlowen::test
