// What the end of a run tells the seller, and how long the status line keeps what a run
// wrote on it: whole runs against the stand-in.

#include <thread>

#include "crm_fixture.h"

namespace marlowen::test {
namespace {

using namespace std::chrono_literals;
using standin::MemberUpdateAnswer;

class RunEnd : public CrmFixture {
 protected:
  void SetUp() override {
    CrmFixture::SetUp();
    SignIn();
    SelectTag("VIP会员&*1002|");
  }

  void WaitForRunEnd(const std::string& box, int count = 1) {
    ASSERT_TRUE(desktop_.WaitForBoxes(box, count, 20s)) << box;
    ASSERT_TRUE(WaitForRunThreads(context_, 10000000));
  }

  // The end's line, counted here from the rows' cells as the seller would count them.
  std::string CountedFromCells() const {
    int added = 0, tagged = 0, failed = 0, unfinished = 0;
    for (int row = 0; row < controls_.buyerList.RowCount(); ++row) {
      const std::string add = LocalToUtf8(Cell(row, 2));
      const std::string tag = LocalToUtf8(Cell(row, 3));
      added += add == "添加成功";
      tagged += tag == "标签成功";
      failed += add == "添加失败" || tag == "标签失败";
      unfinished += add.empty();
    }
    std::string line = "已添加" + std::to_string(added) + "个，标签成功" + std::to_string(tagged) + "个，失败" +
                       std::to_string(failed) + "个";
    if (unfinished > 0) line += "，未完成" + std::to_string(unfinished) + "个，可用“继续添加”";
    return line;
  }
};

// The marketplace limits member updates; rows whose update met the limit keep an empty add
// status, and the box says how many, besides the added, tagged and failed ones.
TEST_F(RunEnd, ABackOffRunsBoxCountsEveryKindOfRowAsTheCellsHoldThem) {
  std::vector<std::string> buyers;
  for (int i = 0; i < 20; ++i) buyers.push_back("rate" + std::to_string(i));
  AddBuyers(buyers);
  SetRule("rate3", {.update = MemberUpdateAnswer::kFailed});
  server_.Configure([](standin::MarketplaceOptions& o) { o.rateLimitPerSecond = 3; });
  RunToEnd();

  int unfinished = 0;
  for (int row = 0; row < 20; ++row) unfinished += Cell(row, 2).empty();
  ASSERT_GT(unfinished, 0) << "no update met the limit";
  ASSERT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", "处理完毕"}));
  const std::string line = CountedFromCells();
  EXPECT_NE(line.find("失败1个，未完成"), std::string::npos) << line;
  // A second line groups the rows held back by why: the refused one and the backed-off ones.
  const std::string why = "访问受限" + std::to_string(unfinished) + "个";
  EXPECT_TRUE(desktop_.Details().back() == line + "\n" + why + "，淘宝拒绝1个" ||
              desktop_.Details().back() == line + "\n淘宝拒绝1个，" + why)
      << desktop_.Details().back();
  // The run is over, and so is every pause of it.
  EXPECT_EQ(LocalToUtf8(controls_.statusLine.Text()), "");
}

TEST_F(RunEnd, AStoppedRunsBoxCountsTheRowsItNeverReached) {
  AddBuyers({"s0", "s1", "s2", "s3", "s4", "s5"});
  controls_.threadCount.SetText("1");
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 40; });
  StartRun(context_);
  while (server_.TargetsFor(kTradeCard).empty()) std::this_thread::sleep_for(1ms);
  StopRun(context_);
  WaitForRunEnd("已停止");
  EXPECT_EQ(LocalToUtf8(CurrentRunProgress(context_).tagName), "VIP会员");
  const std::string line = CountedFromCells();
  EXPECT_NE(line.find("未完成"), std::string::npos) << line;
  EXPECT_EQ(desktop_.Details().back(), line);
}

// A back-off line tells of a pause: once the last pause of the run is over, it goes,
// although no member was added after it.
TEST_F(RunEnd, ABackOffLineGoesWhenThePauseEnds) {
  const struct {
    MemberUpdateAnswer answer;
    const char* line;
  } cases[] = {
      {MemberUpdateAnswer::kRestricted, "网络访问受限，先歇一分钟"},
      {MemberUpdateAnswer::kWrongParameters, "参数不正常，请稍后..."},
  };
  controls_.threadCount.SetText("1");
  LabelHistory line;
  line.Watch(controls_.statusLine);
  int runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string id = "slow" + std::to_string(runs);
    AddBuyers({id});
    SetRule(id, {.update = c.answer});
    ContinueRun(context_);
    WaitForRunEnd("处理完毕", ++runs);
    EXPECT_EQ(line.Count(Local(c.line)), 1);
    EXPECT_EQ(LocalToUtf8(controls_.statusLine.Text()), "");
  }
}

// "差不多满五千了，换个店铺吧" holds while the run waits at the full tag, and goes when the
// seller begins another run; the run that the new one replaces has no box of its own.
TEST_F(RunEnd, TheFullShopLineGoesWhenANewRunBeginsAndTheReplacedRunSaysNothing) {
  AddBuyers({"t0", "t1", "t2", "t3", "t4", "t5"});
  for (const char* id : {"t0", "t1", "t2", "t3"}) SetRule(id, {.tagRefused = true});
  // No member is added after the stop, which would clear the line anyway.
  for (const char* id : {"t4", "t5"}) SetRule(id, {.update = MemberUpdateAnswer::kFailed});
  controls_.threadCount.SetText("1");
  StartRun(context_);
  const std::string full = Local("差不多满五千了，换个店铺吧");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!CurrentRunProgress(context_).tagFull && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(CurrentRunProgress(context_).tagFull);
  EXPECT_EQ(controls_.statusLine.Text(), full);

  ContinueRun(context_);
  WaitForRunEnd("处理完毕");
  EXPECT_EQ(LocalToUtf8(controls_.statusLine.Text()), "");
  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", "成功获取权限", "处理完毕"}));
  // The count line, then the rows held back by why: the four refusals that filled the tag,
  // and the two updates refused.
  EXPECT_EQ(desktop_.Details().back(), CountedFromCells() + "\n标签已满4个，淘宝拒绝2个");
}

// "重试失败" given during a "继续添加" run follows that run: its "成功获取权限" comes once the
// continue run's "处理完毕" has been closed, never before it, so it never lies under it.
TEST_F(RunEnd, AFollowingRunsBoxesComeAfterTheEarlierRunsBoxes) {
  AddBuyers({"o0", "o1", "o2"});
  SetRule("o1", {.update = MemberUpdateAnswer::kFailed});
  controls_.threadCount.SetText("1");
  RunToEnd();
  AddBuyers({"n0", "n1", "n2", "n3"});
  SetRule("o1", {});
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 40; });
  // The seller takes a moment to close each end box.
  desktop_.onBox = [](const std::string& text) {
    if (text == "处理完毕") std::this_thread::sleep_for(200ms);
  };
  const std::size_t before = server_.TargetsFor(kTradeCard).size();
  ContinueRun(context_);
  while (server_.TargetsFor(kTradeCard).size() <= before) std::this_thread::sleep_for(1ms);
  RetryFailedRows(context_);
  WaitForRunEnd("处理完毕", 3);
  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", "处理完毕", "成功获取权限", "处理完毕",
                                                        "成功获取权限", "处理完毕"}));
  EXPECT_EQ(Cell(1, 2), Local("添加成功"));
}

}  // namespace
}  // namespace marlowen::test
