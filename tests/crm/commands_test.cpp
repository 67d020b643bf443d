// "获取标签" and "开始添加" against the stand-in: the tag box, the token and its boxes.

#include <ctime>

#include "crm_fixture.h"
#include "platform/message_pump.h"

namespace marlowen::test {
namespace {

class TagFetch : public CrmFixture {
 protected:
  TagFetch() : CrmFixture(WithTags()) {}
  static standin::MarketplaceOptions WithTags() {
    standin::MarketplaceOptions options = DefaultOptions();
    options.tags = "11:Old|22:New|1001:老客户|7:a:b";
    return options;
  }
  std::vector<std::string> Items() const {
    std::vector<std::string> items;
    for (int i = 0; i < controls_.tagBox.ItemCount(); ++i) items.push_back(controls_.tagBox.ItemText(i));
    return items;
  }
};

TEST_F(TagFetch, FillsAnEmptyBoxInPageOrderThenTheNoticeStep) {
  SignIn();
  int noticeSteps = 0;
  context_.afterTagFetch = [&] {
    // The box is full by the time the pop-up step runs.
    EXPECT_EQ(controls_.tagBox.ItemCount(), 4);
    ++noticeSteps;
  };
  FetchTagList(context_);
  EXPECT_EQ(Items(), (std::vector<std::string>{"Old&*11|", "New&*22|", Local("老客户&*1001|"), "a:b&*7|"}));
  EXPECT_EQ(controls_.tagBox.CurrentIndex(), -1);  // nothing gets selected
  EXPECT_EQ(noticeSteps, 1);
}

TEST_F(TagFetch, PutsNewEntriesInFrontOfThoseAlreadyThere) {
  SignIn();
  controls_.tagBox.InsertItem(0, "Kept&*5|");
  controls_.tagBox.SetCurrentIndex(0);
  FetchTagList(context_);
  server_.Configure([](standin::MarketplaceOptions& o) { o.tags = "11:Old|22:New"; });
  FetchTagList(context_);
  EXPECT_EQ(Items(), (std::vector<std::string>{"Old&*11|", "New&*22|", "Old&*11|", "New&*22|",
                                               Local("老客户&*1001|"), "a:b&*7|", "Kept&*5|"}));
  // The seller's choice stays with its entry.
  EXPECT_EQ(controls_.tagBox.CurrentText(), "Kept&*5|");
}

TEST_F(TagFetch, ASignedOutPageAddsNothingButStillRunsTheNoticeStep) {
  int noticeSteps = 0;
  context_.afterTagFetch = [&] { ++noticeSteps; };
  FetchTagList(context_);
  EXPECT_EQ(controls_.tagBox.ItemCount(), 0);
  EXPECT_EQ(noticeSteps, 1);
  EXPECT_TRUE(desktop_.Boxes().empty());
}

// A tag is picked: without one no run command fetches anything.
class TokenFetch : public CrmFixture {
 protected:
  void SetUp() override {
    CrmFixture::SetUp();
    SelectTag("VIP会员&*1002|");
  }
};

TEST_F(TokenFetch, FailsWithoutASessionAndStartsNothing) {
  AddBuyers({"a1", "a2"});
  StartRun(context_);
  EXPECT_EQ(desktop_.Boxes(), std::vector<std::string>{"获取权限失败"});
  EXPECT_TRUE(WaitForRunThreads(context_, 0));
  // The hidden browser was still sent, silent, to the reference account's trade card.
  EXPECT_TRUE(browser_.silent);
  ASSERT_EQ(browser_.addresses.size(), 1u);
  EXPECT_NE(browser_.addresses[0].find("&loginId=cntaobao%73%65%6C%6C%65%72&uid=cntaobao%74%61%72"),
            std::string::npos);
  EXPECT_EQ(server_.TargetsFor("/member/memberList.htm").size(), 1u);
  EXPECT_TRUE(server_.TargetsFor(kTradeCard).empty());
  std::lock_guard lock(context_.batch->lock);
  EXPECT_EQ(context_.batch->crmToken, "");
}

TEST_F(TokenFetch, AFailedStartClearsTheTokenOfAnEarlierOne) {
  SignIn();
  StartRun(context_);  // an empty list: the run ends at once
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, std::chrono::seconds(10)));
  {
    std::lock_guard lock(context_.batch->lock);
    EXPECT_EQ(context_.batch->crmToken, kToken);
  }
  CookieStore::Instance().Clear();
  StartRun(context_);
  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", "处理完毕", "获取权限失败"}));
  std::lock_guard lock(context_.batch->lock);
  EXPECT_EQ(context_.batch->crmToken, "");
}

TEST_F(TokenFetch, WorksWithoutAHiddenBrowser) {
  SignIn();
  context_.hiddenBrowser = nullptr;
  StartRun(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, std::chrono::seconds(10)));
  EXPECT_EQ(desktop_.Boxes().front(), "成功获取权限");
}

// A shop with many members: megabytes of member rows before the token and the tags.
class LongMemberList : public CrmFixture {
 protected:
  static constexpr std::size_t kPageBytes = 8u << 20;
  LongMemberList() : CrmFixture(WithFiller()) {}
  static standin::MarketplaceOptions WithFiller() {
    standin::MarketplaceOptions options = DefaultOptions();
    options.tags = "11:Old|22:New";
    options.memberListFiller = kPageBytes;
    return options;
  }
  void SetUp() override {
    CrmFixture::SetUp();
    SetThreadMessagePump(&pump_);  // this thread stands for the window's
  }
  void TearDown() override {
    SetThreadMessagePump(nullptr);
    CrmFixture::TearDown();
  }
  static std::chrono::nanoseconds ThreadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }
  TaskQueuePump pump_;
};

// The window thread waits for the page while it answers the seller; turning the page into
// local text and searching it is another thread's work. Judged by this thread's own CPU
// time, which a busy machine does not stretch: the whole command costs it a small part of
// what turning the page into local text once costs.
TEST_F(LongMemberList, TheWindowThreadLeavesThePageToAnother) {
  SignIn();
  const Bytes raw = WebRequest(MemberListAddress(context_.settings));
  ASSERT_GT(raw.size(), kPageBytes);
  const std::string text = BytesToText(raw);
  ASSERT_NE(Utf8ToLocal(text).find("tt-data-label"), std::string::npos);  // the converter opened
  auto start = ThreadCpu();
  ASSERT_FALSE(Utf8ToLocal(text).empty());
  const auto oneConversion = ThreadCpu() - start;

  start = ThreadCpu();
  FetchTagList(context_);
  const auto fetch = ThreadCpu() - start;
  ASSERT_EQ(controls_.tagBox.ItemCount(), 2);
  EXPECT_EQ(controls_.tagBox.ItemText(0), "Old&*11|");
  EXPECT_EQ(controls_.tagBox.ItemText(1), "New&*22|");
  EXPECT_LT(fetch, oneConversion / 4) << "获取标签 took " << fetch.count() << " ns of the window thread, one "
                                      << "conversion of the page " << oneConversion.count() << " ns";

  controls_.tagBox.SetCurrentIndex(1);
  start = ThreadCpu();
  StartRun(context_);  // an empty list: the run ends at once
  const auto run = ThreadCpu() - start;
  EXPECT_EQ(desktop_.Boxes().front(), "成功获取权限");
  {
    std::lock_guard lock(context_.batch->lock);
    EXPECT_EQ(context_.batch->crmToken, kToken);
  }
  EXPECT_LT(run, oneConversion / 4) << "开始添加 took " << run.count() << " ns of the window thread, one "
                                    << "conversion of the page " << oneConversion.count() << " ns";
  EXPECT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace marlowen::test
