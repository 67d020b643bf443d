// A night's run with everything that steers it on at once, against the stand-in and its
// log: the next tag when one is full (two fill before a third), a network that drops and
// comes back in the middle, and a small cap an hour with the clock in the test's hand.
// Each of them is judged alone elsewhere; here they meet in the dispatcher and the workers.

#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "crm/run_caps.h"
#include "crm_fixture.h"
#include "platform/local_time.h"

namespace marlowen::test {
namespace {

using namespace std::chrono_literals;


// The tag each row's latest member-group outcome carried: the tag the row ended in.
class TagsOfRows final : public RowObserver {
 public:
  void RowImported(int, const ImportedRow&) override {}
  void OutcomeWritten(const RowOutcome& outcome) override {
    if (outcome.step != RowStep::kMemberGroup) return;
    std::lock_guard lock(mutex_);
    tags_[outcome.row] = outcome.tag.id;
  }
  void RowsSkipped(const SkippedRows&) override {}
  void RowsDeleted(const std::vector<RowRange>&) override {}
  void ListCleared() override {}
  std::string Of(int row) const {
    std::lock_guard lock(mutex_);
    const auto found = tags_.find(row);
    return found == tags_.end() ? std::string() : found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int, std::string> tags_;
};

class NightRun : public CrmFixture {
 protected:
  void SetUp() override {
    CrmFixture::SetUp();
    SignIn();
    OfferFourTagsWithVipPicked();
    server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 5; });
    controls_.buyerList.SetRowObserver(&tagsOfRows_);
    context_.nextTagWhenFull = [](const std::string&) { return true; };
    context_.knownFullTags = [](const std::string&) { return std::vector<std::string>(); };
    // Ten minutes into a clock hour of today.
    hourStart_ = CapSpansAt(static_cast<std::int64_t>(std::time(nullptr))).hourFrom;
    now_ = hourStart_ + 600;
    context_.clock = [this] { return now_.load(); };
    context_.runSettings = [](const std::string&) {
      RunSettings settings;
      settings.addsPerHour = kCap;
      settings.resumeAfterOutage = true;
      return settings;
    };
    context_.pauses.outageProbe = 100000;
    context_.requestTimeoutSeconds = 10;
  }

  void TearDown() override {
    CrmFixture::TearDown();
    controls_.buyerList.SetRowObserver(nullptr);
  }

  std::string Line() const { return LocalToUtf8(controls_.statusLine.Text()); }

  static constexpr int kCap = 15;
  TagsOfRows tagsOfRows_;
  std::atomic<std::int64_t> now_{0};
  std::int64_t hourStart_ = 0;
};

// Sixty buyers (two hundred scaled down, as the pauses are) with five workers, VIP会员 and
// 新客户 filling before 回头客, fifteen adds an hour, and a drop of a second and a half
// (thirty seconds, scaled) as the run leaves VIP会员, so that rows on their way into the
// next tag are lost to it and worked again. The test turns the clock an hour on each time
// the run waits at the cap with the hour's adds all answered.
TEST_F(NightRun, EveryBuyerAddedOnceAndTaggedOnceThroughFullTagsADropAndTheCap) {
  constexpr int kBuyers = 60;
  const std::map<std::string, int> capacities = {{"1002", 12}, {"1003", 14}};
  server_.Configure([&](standin::MarketplaceOptions& o) { o.tagCapacities = capacities; });
  controls_.threadCount.SetText("5");
  std::vector<std::string> ids;
  for (int i = 0; i < kBuyers; ++i) ids.push_back("night" + std::to_string(i));
  AddBuyers(ids);
  LabelHistory status;
  status.Watch(controls_.statusLine);

  // When each turn of the clock happened, by the log's own clock.
  std::vector<std::chrono::steady_clock::time_point> turns;
  const auto addedSince = [&](std::chrono::steady_clock::time_point from) {
    int added = 0;
    for (const auto& entry : Requests(kMemberUpdate)) added += entry.answer == "added" && entry.time >= from ? 1 : 0;
    return added;
  };
  StartRun(context_);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  bool dropSet = false;
  while (!desktop_.WaitForBoxes("处理完毕", 1, 1ms)) {
    if (std::chrono::steady_clock::now() > deadline) {
      StopRun(context_);
      FAIL() << "the run never ended; line: " << Line();
    }
    // The hour's end by sums, not by mktime: the C library guards its time zone behind a
    // lock the thread sanitizer cannot see, so a call here beside the run's own reads as a race.
    const std::int64_t hourTo = hourStart_ + 3600 * static_cast<std::int64_t>(turns.size() + 1);
    const std::string wait = "已达到每小时上限，" + ClockText(hourTo) + "继续";
    if (!dropSet && controls_.tagBox.CurrentIndex() != 1) {
      // The network goes as the run moves on from the first full tag, while the rows that
      // tag refused are on their way into the next one, and comes back.
      dropSet = true;
      const int answered = static_cast<int>(server_.RequestLog().size());
      server_.Configure([&](standin::MarketplaceOptions& o) {
        o.dropAfterRequests = answered;
        o.dropForMs = 1500;
      });
    }
    const auto hourBegan = turns.empty() ? std::chrono::steady_clock::time_point() : turns.back();
    if (Line() != wait || addedSince(hourBegan) < kCap) continue;
    // An update the caps let through by mistake gets a moment to show within the hour.
    std::this_thread::sleep_for(100ms);
    turns.push_back(std::chrono::steady_clock::now());
    now_ += 3600;
  }
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", "处理完毕"}));

  const std::vector<standin::LoggedRequest> log = server_.RequestLog();
  ASSERT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& e) { return e.answer == "dropped"; }))
      << "the drop never happened";
  int outageLines = 0;
  for (std::int64_t hour = 0; hour <= static_cast<std::int64_t>(turns.size()); ++hour) {
    outageLines += status.Count(Local("连接不上淘宝（" + ClockText(hourStart_ + 600 + hour * 3600) +
                                      "起），每分钟试一次，网络恢复后自动继续"));
  }
  EXPECT_GT(outageLines, 0) << "the run never told of the outage";

  // The caps, hour by hour of the run's clock: the turns cut the log into its hours.
  std::vector<int> addedInHour(turns.size() + 1, 0);
  for (const auto& entry : log) {
    if (entry.target.rfind(kMemberUpdate, 0) != 0 || entry.answer != "added") continue;
    const auto hour = std::upper_bound(turns.begin(), turns.end(), entry.time) - turns.begin();
    ++addedInHour[static_cast<std::size_t>(hour)];
  }
  for (std::size_t hour = 0; hour < addedInHour.size(); ++hour) {
    EXPECT_LE(addedInHour[hour], kCap) << "hour " << hour;
  }
  EXPECT_GE(turns.size(), static_cast<std::size_t>((kBuyers - 1) / kCap)) << "the cap never held the run";

  // Per buyer: the answered member updates and the answered tag steps, in order.
  std::map<std::string, std::vector<std::string>> updates;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> tagSteps;
  for (const auto& entry : log) {
    if (entry.answer == "dropped") continue;
    const std::string path = entry.target.substr(0, entry.target.find('?'));
    const std::string buyer = QueryValue(entry.target, "buyerId");
    if (path == kMemberUpdate) updates[buyer].push_back(entry.answer);
    if (path == kMemberGroup) tagSteps[buyer].push_back({QueryValue(entry.target, "groupingId"), entry.answer});
  }
  std::map<std::string, int> endedIn;
  for (int row = 0; row < kBuyers; ++row) {
    const std::string buyer = server_.BuyerIdOf(ids[static_cast<std::size_t>(row)]);
    SCOPED_TRACE(ids[static_cast<std::size_t>(row)]);
    ASSERT_FALSE(buyer.empty());
    EXPECT_EQ(updates[buyer], std::vector<std::string>{"added"}) << "member updates other than one that added";
    const auto& steps = tagSteps[buyer];
    ASSERT_FALSE(steps.empty());
    // Refused by full tags on the way, forward in the box's order only, then tagged once.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      EXPECT_EQ(steps[i].second, "标签人数已满");
      EXPECT_LT(steps[i].first, steps[i + 1].first) << "stayed at or went back to a tag";
    }
    EXPECT_GE(steps.front().first, "1002") << "a tag before the picked one";
    EXPECT_EQ(steps.back().second, "tagged");
    EXPECT_EQ(tagsOfRows_.Of(row), steps.back().first) << "the row ended in another tag than it went into";
    ++endedIn[steps.back().first];
    EXPECT_EQ(Cell(row, 2), Local("添加成功"));
    EXPECT_EQ(Cell(row, 3), Local("标签成功"));
    const auto& names = FourTagNames();
    const std::string reason =
        steps.size() == 1 ? "" : names.at(steps[steps.size() - 2].first) + "已满，改用" + names.at(steps.back().first);
    EXPECT_EQ(LocalToUtf8(controls_.buyerList.Reason(row)), reason);
  }
  EXPECT_EQ(endedIn, (std::map<std::string, int>{{"1002", 12}, {"1003", 14}, {"1004", kBuyers - 26}}));
  // A row whose card was lost to the drop sent its update without a buyer ID: nobody to add.
  updates.erase("");
  EXPECT_EQ(updates.size(), static_cast<std::size_t>(kBuyers)) << "updates for buyers not on the list";
  EXPECT_EQ(controls_.tagBox.CurrentIndex(), 3);
}

}  // namespace
}  // namespace marlowen::test
