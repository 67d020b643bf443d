// Whole runs against the stand-in: the dispatcher's pace and end, the workers' requests,
// cells, labels and back-offs, and the stop at a full tag.

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "crm_fixture.h"

namespace marlowen::test {
namespace {

using namespace std::chrono_literals;
using standin::BuyerRule;
using standin::MemberUpdateAnswer;

class ThreeBuyers : public CrmFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(ThreeBuyers, EachRowGetsBothStatusesOnceAndTheRunEndsAfterTheLast) {
  SignIn();
  SelectTag("VIP会员&*1002|");
  AddBuyers({"b0", "b1", "b2"});
  controls_.threadCount.SetText(GetParam());
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 20; });
  bool allDoneAtEnd = false;
  desktop_.onBox = [&](const std::string& text) {
    if (text != "处理完毕") return;
    allDoneAtEnd = true;
    for (int row = 0; row < 3; ++row) allDoneAtEnd = allDoneAtEnd && !Cell(row, 3).empty();
  };

  RunToEnd();

  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", "处理完毕"}));
  EXPECT_TRUE(allDoneAtEnd) << "处理完毕 was shown while rows were still in progress";
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(Cell(row, 1), "b" + std::to_string(row));
    EXPECT_EQ(Cell(row, 2), Local("添加成功")) << row;
    EXPECT_EQ(Cell(row, 3), Local("标签成功")) << row;
  }
  EXPECT_EQ(controls_.progressBar.Position(), 3);
  EXPECT_EQ(controls_.progressBar.Maximum(), 3);
  EXPECT_EQ(controls_.addedCount.Text(), Local("已添加3个"));
  EXPECT_EQ(controls_.statusLine.Text(), "");
  EXPECT_EQ(server_.TagMembers("1002"), 3);

  // One trade card per row and none past the end, however many workers were allowed.
  const auto cards = Requests(kTradeCard);
  std::multiset<std::string> buyers;
  for (const auto& card : cards) buyers.insert(QueryValue(card.target, "uid"));
  EXPECT_EQ(buyers, (std::multiset<std::string>{"cntaobaob0", "cntaobaob1", "cntaobaob2"}));
  EXPECT_EQ(Requests(kMemberUpdate).size(), 3u);
  EXPECT_EQ(Requests(kMemberGroup).size(), 3u);
  std::lock_guard lock(context_.batch->lock);
  EXPECT_EQ(context_.batch->nextRow, 0);
  EXPECT_EQ(context_.batch->liveWorkers, 0);
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, ThreeBuyers, ::testing::Values("1", "10"));

TEST_F(CrmFixture, OneWorkerAtATimeWorksTheRowsInOrder) {
  SignIn();
  SelectTag("VIP会员&*1002|");
  AddBuyers({"b0", "b1", "b2"});
  controls_.threadCount.SetText("1");
  RunToEnd();
  const auto cards = Requests(kTradeCard);
  const auto groups = Requests(kMemberGroup);
  ASSERT_EQ(cards.size(), 3u);
  ASSERT_EQ(groups.size(), 3u);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(QueryValue(cards[row].target, "uid"), "cntaobaob" + std::to_string(row));
    if (row > 0) {
      EXPECT_GT(cards[row].time, groups[row - 1].time) << "row " << row << " overlapped";
    }
  }
}

TEST_F(CrmFixture, SendsTheQueriesTheMarketplaceExpects) {
  SignIn();
  SelectTag("VIP会员&*1002|");
  controls_.loginName.SetText("ab");
  controls_.threadCount.SetText("1");  // one at a time, so buyer IDs follow the rows
  AddBuyers({"x_1", "ab", "张三"});
  RunToEnd();

  const std::string card = "/tradecard/nameCard.htm?spm=989.1000764.1000416.1.p68zKG&loginId=cntaobao%61%62&uid=cntaobao";
  const std::string tail = "&ver=7.20.35T&queryOrderCount=0";
  EXPECT_EQ(server_.TargetsFor(kTradeCard),
            (std::vector<std::string>{card + "x%5F1" + tail, card + "ab" + tail, card + "%D5%C5%C8%FD" + tail}));
  const std::string update = "/wangwang/updateMemberInfo.do?buyerId=";
  const std::string token = std::string("&_tb_token_=") + kToken + "&_input_charset=UTF-8&name=";
  EXPECT_EQ(server_.TargetsFor(kMemberUpdate),
            (std::vector<std::string>{update + "3000001" + token + "%78%5F%31&callBack=jsonp43",
                                      update + "3000002" + token + "%61%62&callBack=jsonp43",
                                      update + "3000003" + token + "%E5%BC%A0%E4%B8%89&callBack=jsonp43"}));
  const std::string group =
      "/member/resultMessage.htm?action=member/memberAction&event_submit_doAddMemberGroup=anything&buyerId=";
  const std::string groupTail = std::string("&_tb_token_=") + kToken + "&groupingId=1002";
  EXPECT_EQ(server_.TargetsFor(kMemberGroup),
            (std::vector<std::string>{group + "3000001" + groupTail, group + "3000002" + groupTail,
                                      group + "3000003" + groupTail}));
  EXPECT_EQ(server_.TargetsFor("/member/memberList.htm"), std::vector<std::string>{"/member/memberList.htm"});
}

TEST_F(CrmFixture, BackOffsLeaveTheAddStatusEmptyAndStillTagTheRow) {
  SignIn();
  SelectTag("VIP会员&*1002|");
  LabelHistory status;
  status.Watch(controls_.statusLine);
  SetRule("failed", {.update = MemberUpdateAnswer::kFailed});
  SetRule("empty", {.update = MemberUpdateAnswer::kEmpty});
  SetRule("unknown", {.unknown = true});
  SetRule("params", {.update = MemberUpdateAnswer::kWrongParameters});
  SetRule("limited", {.update = MemberUpdateAnswer::kRestricted});
  // Far apart, so that telling one back-off from the other survives a loaded machine.
  context_.pauses.restrictedBackOff = 1000000;
  // The back-off on the last row must not keep the run going for ever.
  AddBuyers({"ok", "failed", "empty", "unknown", "params", "limited"});

  RunToEnd();

  struct Expected {
    std::string add;
    std::string tag;
  } expected[] = {
      {"添加成功", "标签成功"},
      {"添加失败", "标签成功"},
      {"添加失败", "标签成功"},  // an empty answer is no success
      {"添加失败", "标签失败"},  // no buyer ID: both requests go out with an empty one
      {"", "标签成功"},
      {"", "标签成功"},
  };
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(Cell(row, 2), expected[row].add.empty() ? "" : Local(expected[row].add)) << row;
    EXPECT_EQ(Cell(row, 3), Local(expected[row].tag)) << row;
  }
  // The bar counts the run's rows done, backed-off ones included; the label the members added.
  EXPECT_EQ(controls_.progressBar.Position(), 6);
  EXPECT_EQ(controls_.progressBar.Maximum(), 6);
  EXPECT_EQ(controls_.addedCount.Text(), Local("已添加1个"));
  EXPECT_EQ(status.Count(Local("参数不正常，请稍后...")), 1);
  EXPECT_EQ(status.Count(Local("网络访问受限，先歇一分钟")), 1);
  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", "处理完毕"}));

  // Each back-off waits its own length between the member update and the tag step.
  std::map<std::string, std::chrono::steady_clock::time_point> grouped;
  for (const auto& r : Requests(kMemberGroup)) grouped[QueryValue(r.target, "buyerId")] = r.time;
  auto gapFor = [&](const std::string& name) {
    // The tag step carries the buyer ID that the member update of the same buyer did.
    for (const auto& r : Requests(kMemberUpdate)) {
      if (QueryValue(r.target, "name") != name) continue;
      return std::chrono::duration_cast<std::chrono::milliseconds>(grouped.at(QueryValue(r.target, "buyerId")) - r.time);
    }
    return std::chrono::milliseconds(-1);
  };
  const auto params = gapFor("%70%61%72%61%6D%73");    // params
  const auto limited = gapFor("%6C%69%6D%69%74%65%64");  // limited
  // Lower bounds only: a busy machine makes every step longer. That the quick row waited no
  // back-off at all the status line's counts above say (one of each kind).
  EXPECT_GE(params, 150ms);
  EXPECT_GE(limited, 1000ms);
}

TEST_F(CrmFixture, AFullTagStopsTheFourthFailureInARowAndKeepsItsSlot) {
  SignIn();
  SelectTag("VIP会员&*1002|");
  LabelHistory status;
  status.Watch(controls_.statusLine);
  const std::vector<std::string> buyers = {"r0", "r1", "r2", "ok3", "r4", "r5", "r6", "r7", "ok8"};
  for (const std::string& b : buyers) {
    if (b[0] == 'r') SetRule(b, {.tagRefused = true});
  }
  AddBuyers(buyers);
  controls_.threadCount.SetText("1");
  StartRun(context_);

  // Rows 0 to 2 fail without a stop (row 3 gets a worker of its own); row 7 is the
  // fourth failure after the success of row 3.
  const std::string stop = Local("差不多满五千了，换个店铺吧");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (controls_.statusLine.Text() != stop && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(controls_.statusLine.Text(), stop);
  for (int row = 0; row < 8; ++row) {
    EXPECT_EQ(Cell(row, 3), Local(row == 3 ? "标签成功" : "标签失败")) << row;
  }
  // The stopped worker keeps the only slot: no worker starts for row 8.
  std::this_thread::sleep_for(100ms);  // some fifty passes
  EXPECT_EQ(Cell(8, 2), "");
  EXPECT_EQ(Requests(kTradeCard).size(), 8u);
  EXPECT_EQ(desktop_.Count("处理完毕"), 0);

  // More slots start workers again, and the run then ends.
  controls_.threadCount.SetText("2");
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  EXPECT_EQ(Cell(8, 2), Local("添加成功"));
  EXPECT_EQ(Cell(8, 3), Local("标签成功"));
  EXPECT_EQ(status.Count(stop), 1);
  std::lock_guard lock(context_.batch->lock);
  EXPECT_EQ(context_.batch->liveWorkers, 0);  // the held slot was the run's, given back at its end
}

TEST_F(CrmFixture, ThreadCountZeroStartsNothingUntilRaised) {
  SignIn();
  SelectTag("VIP会员&*1002|");
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 100; });
  AddBuyers({"t0", "t1", "t2", "t3"});
  controls_.threadCount.SetText("0");
  StartRun(context_);
  std::this_thread::sleep_for(100ms);  // some fifty passes
  EXPECT_TRUE(Requests(kTradeCard).empty());

  controls_.threadCount.SetText("2");
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  const auto cards = Requests(kTradeCard);
  const auto groups = Requests(kMemberGroup);
  ASSERT_EQ(cards.size(), 4u);
  ASSERT_EQ(groups.size(), 4u);
  // Two workers run side by side: the second starts before the first has reached its last
  // step. The third waits until one of them has ended, after three answers of 100 ms each.
  EXPECT_LT(cards[1].time, groups[0].time);
  EXPECT_GT(cards[2].time, groups[0].time);
  EXPECT_GE(cards[2].time - cards[0].time, 300ms);
  for (int row = 0; row < 4; ++row) EXPECT_EQ(Cell(row, 2), Local("添加成功")) << row;
}

TEST_F(CrmFixture, EmptyAndFinishedListsEndAtOnceAndAppendedRowsRunAgainFromTheTop) {
  SignIn();
  SelectTag("VIP会员&*1002|");
  RunToEnd();  // an empty list
  EXPECT_TRUE(Requests(kTradeCard).empty());

  AddBuyers({"f0", "f1"});
  RunToEnd();
  EXPECT_EQ(Requests(kTradeCard).size(), 2u);

  RunToEnd();  // the last row already has its add status
  EXPECT_EQ(Requests(kTradeCard).size(), 2u);

  AddBuyers({"f2"});
  RunToEnd();  // every run begins at row 0
  EXPECT_EQ(Requests(kTradeCard).size(), 5u);
  EXPECT_EQ(desktop_.Count("处理完毕"), 4);
}

TEST_F(CrmFixture, RowsAppendedDuringARunAreWorkedThrough) {
  SignIn();
  SelectTag("VIP会员&*1002|");
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 30; });
  controls_.threadCount.SetText("1");
  AddBuyers({"a0", "a1"});
  StartRun(context_);
  while (Requests(kTradeCard).empty()) std::this_thread::sleep_for(1ms);
  AddBuyers({"a2", "a3"});
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  for (int row = 0; row < 4; ++row) EXPECT_EQ(Cell(row, 3), Local("标签成功")) << row;
  EXPECT_EQ(Requests(kTradeCard).size(), 4u);
}

TEST_F(CrmFixture, ASecondStartJoinsTheRunAndBothDispatchersEndIt) {
  SignIn();
  SelectTag("VIP会员&*1002|");
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 30; });
  controls_.threadCount.SetText("2");
  AddBuyers({"s0", "s1", "s2", "s3", "s4", "s5"});
  StartRun(context_);
  while (Requests(kTradeCard).empty()) std::this_thread::sleep_for(1ms);
  StartRun(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 2, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", "成功获取权限", "处理完毕", "处理完毕"}));
  std::multiset<std::string> buyers;
  for (const auto& card : Requests(kTradeCard)) buyers.insert(QueryValue(card.target, "uid"));
  EXPECT_EQ(buyers.size(), 6u);
  EXPECT_EQ(std::set<std::string>(buyers.begin(), buyers.end()).size(), 6u) << "a row was worked twice";
  for (int row = 0; row < 6; ++row) EXPECT_EQ(Cell(row, 2), Local("添加成功")) << row;
}

}  // namespace
}  // namespace marlowen::test
