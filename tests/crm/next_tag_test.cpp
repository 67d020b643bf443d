// "标签满后换下一个标签": a run that meets the full-tag rule moves on to the next tag of the
// box that nobody knows as full, and puts the rows the full tag refused into it with their
// tag step alone. Whole runs against the stand-in, judged by its request log.

#include <map>
#include <set>
#include <thread>

#include "crm_fixture.h"

namespace marlowen::test {
namespace {

using namespace std::chrono_literals;


class NextTag : public CrmFixture {
 protected:
  void SetUp() override {
    CrmFixture::SetUp();
    SignIn();
    OfferFourTagsWithVipPicked();
    context_.nextTagWhenFull = [this](const std::string& shop) {
      shops_.insert(shop);
      return on_;
    };
    context_.knownFullTags = [this](const std::string&) { return knownFull_; };
    context_.tagFoundFull = [this](const std::string& shop, const TagChoice& tag) {
      std::lock_guard lock(foundMutex_);
      found_.push_back(shop + "/" + tag.id);
    };
    controls_.loginName.SetText("shop:kefu1");
  }

  std::vector<std::string> Buyers(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back("nt" + std::to_string(i));
    AddBuyers(ids);
    return ids;
  }

  // For each buyer (by the stand-in's buyer ID), its tag steps in order: the grouping ID and
  // what the stand-in answered.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> TagSteps() const {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> steps;
    for (const auto& entry : Requests(kMemberGroup)) {
      steps[QueryValue(entry.target, "buyerId")].push_back({QueryValue(entry.target, "groupingId"), entry.answer});
    }
    return steps;
  }

  // Rows whose reason is the full tag.
  int FullTagReasons() const {
    int rows = 0;
    for (int row = 0; row < controls_.buyerList.RowCount(); ++row) {
      rows += LocalToUtf8(controls_.buyerList.Reason(row)).rfind("标签已满", 0) == 0 ? 1 : 0;
    }
    return rows;
  }

  std::vector<std::string> Found() {
    std::lock_guard lock(foundMutex_);
    return found_;
  }

  bool on_ = true;
  std::vector<std::string> knownFull_;
  std::set<std::string> shops_;
  std::mutex foundMutex_;
  std::vector<std::string> found_;
};

// Through two full tags into a third: every buyer is updated once and put into a tag once,
// the rows that a full tag refused go on into the next tag with their tag step alone, and
// the row's reason and the status line say where they went.
TEST_F(NextTag, ARunPassesThroughTwoFullTagsIntoTheThird) {
  const std::vector<std::string> ids = Buyers(24);
  controls_.threadCount.SetText("3");
  server_.Configure([](standin::MarketplaceOptions& o) { o.tagCapacities = {{"1002", 4}, {"1003", 5}}; });
  RunToEnd();

  EXPECT_EQ(shops_, std::set<std::string>{"shop"}) << "asked for the shop of the login name";
  std::multiset<std::string> updated;
  for (const auto& entry : Requests(kMemberUpdate)) updated.insert(QueryValue(entry.target, "buyerId"));
  std::map<std::string, int> tagged;
  for (const std::string& id : ids) {
    const std::string buyer = server_.BuyerIdOf(id);
    SCOPED_TRACE(id);
    EXPECT_EQ(updated.count(buyer), 1u) << "a member update more or less than once";
    const auto steps = TagSteps()[buyer];
    ASSERT_FALSE(steps.empty());
    // Refused by full tags on the way, in the box's order, then put into the last one once.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      EXPECT_EQ(steps[i].second, "标签人数已满");
      EXPECT_LT(steps[i].first, steps[i + 1].first) << "went back to an earlier tag";
    }
    EXPECT_EQ(steps.back().second, "tagged");
    ++tagged[steps.back().first];
    const int row = std::stoi(id.substr(2));
    EXPECT_EQ(Cell(row, 2), Local("添加成功"));
    EXPECT_EQ(Cell(row, 3), Local("标签成功"));
    const auto& names = FourTagNames();
    const std::string reason =
        steps.size() == 1 ? "" : names.at(steps[steps.size() - 2].first) + "已满，改用" + names.at(steps.back().first);
    EXPECT_EQ(LocalToUtf8(controls_.buyerList.Reason(row)), reason);
  }
  EXPECT_EQ(tagged, (std::map<std::string, int>{{"1002", 4}, {"1003", 5}, {"1004", 15}}));
  EXPECT_EQ(updated.size(), ids.size());
  EXPECT_EQ(server_.TagMembers("1001"), 0) << "a tag before the picked one was used";

  EXPECT_EQ(LocalToUtf8(controls_.statusLine.Text()), "新客户已满，改用回头客");
  EXPECT_EQ(LocalToUtf8(controls_.addedCount.Text()), "已添加24个");
  EXPECT_EQ(controls_.tagBox.CurrentIndex(), 3);
  std::vector<bool> marked;
  for (const auto& item : controls_.tagBox.Items()) marked.push_back(item.full);
  EXPECT_EQ(marked, (std::vector<bool>{false, true, true, false}));
  const std::vector<std::string> found = Found();
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), (std::set<std::string>{"shop/1002", "shop/1003"}));
  EXPECT_EQ(controls_.progressBar.Position(), 24);
}

// Where the run goes from a full tag, or that it stops there: the tags the record knows as
// full are passed over, the tags before the picked one are never taken, and with the
// choice off the run keeps to the Parts' full-tag stop.
TEST_F(NextTag, TheNextTagIsTheFirstAfterTheFullOneThatIsNotKnownFull) {
  struct Case {
    const char* name;
    bool on;
    std::vector<std::string> knownFull;
    std::string endTag;  // the tag the box ends at; empty: the run stopped at VIP会员
    // Four: the rule is met at the last row, and the run has still to put the refused rows
    // into the next tag. Six: rows are left when the run stops.
    int rows;
  };
  const Case cases[] = {
      {"next", true, {}, "1003", 4},
      {"known full passed over", true, {"1003"}, "1004", 4},
      {"none left", true, {"1003", "1004"}, "", 6},
      {"off", false, {}, "", 6},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    on_ = c.on;
    knownFull_ = c.knownFull;
    controls_.tagBox.SetCurrentIndex(1);
    controls_.statusLine.SetText("");  // the stop of the case before said the tag was full
    for (const auto& item : controls_.tagBox.Items()) controls_.tagBox.MarkFull(item.tag.id, false);
    server_.Configure([](standin::MarketplaceOptions& o) {
      o.tagCapacities = {{"1002", 0}};
      o.tagCapacity = -1;
    });
    const std::size_t mark = server_.RequestLog().size();
    const int stopped = desktop_.Count("已停止");
    const int fullBefore = FullTagReasons();
    const int done = desktop_.Count("处理完毕");
    const int first = row;  // rows a stopped case left are worked by the next one too
    for (int i = 0; i < c.rows; ++i) AddBuyers({"c" + std::to_string(row++)});
    controls_.threadCount.SetText("1");
    // Only the rows of this case: the earlier ones hold their outcome already.
    ContinueRun(context_);
    if (c.endTag.empty()) {
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (LocalToUtf8(controls_.statusLine.Text()) != "差不多满五千了，换个店铺吧" &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_EQ(LocalToUtf8(controls_.statusLine.Text()), "差不多满五千了，换个店铺吧");
      StopRun(context_);
      ASSERT_TRUE(desktop_.WaitForBoxes("已停止", stopped + 1, 60s));
      ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
      EXPECT_EQ(controls_.tagBox.CurrentIndex(), 1) << "the box moved";
      // The four refusals that met the rule say so; a stopped case leaves rows to the next.
      EXPECT_EQ(FullTagReasons(), fullBefore + 4);
    } else {
      ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", done + 1, 60s));
      ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
      EXPECT_EQ(controls_.tagBox.Items()[static_cast<std::size_t>(controls_.tagBox.CurrentIndex())].tag.id, c.endTag);
      for (int r = first; r < row; ++r) EXPECT_EQ(Cell(r, 3), Local("标签成功")) << r;
    }
    std::set<std::string> sentTo;
    for (const auto& entry : server_.RequestLog()) {
      if (entry.target.rfind(kMemberGroup, 0) == 0) sentTo.insert(QueryValue(entry.target, "groupingId"));
    }
    EXPECT_EQ(sentTo.count("1001"), 0u) << "a tag before the picked one";
    std::set<std::string> sentNow;
    const auto log = server_.RequestLog();
    for (std::size_t i = mark; i < log.size(); ++i) {
      if (log[i].target.rfind(kMemberGroup, 0) == 0) sentNow.insert(QueryValue(log[i].target, "groupingId"));
    }
    std::set<std::string> expected{"1002"};
    if (!c.endTag.empty()) expected.insert(c.endTag);
    EXPECT_EQ(sentNow, expected);
  }
}

}  // namespace
}  // namespace marlowen::test
