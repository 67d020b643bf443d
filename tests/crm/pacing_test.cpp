// The pacing that keeps the seller's account clear of the marketplace's limits, read off
// the stand-in's arrival times at scaled-down pauses. Only lower bounds on spacing: the
// machines are shared, so a run may always take longer.

#include "crm_fixture.h"

namespace marlowen::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::chrono::microseconds Gap(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from);
}

class Pacing : public CrmFixture {
 protected:
  void SetUp() override {
    CrmFixture::SetUp();
    SignIn();
    SelectTag("VIP会员&*1002|");
  }
};

// Ten slots free at once: the dispatcher still starts one worker per pass, so the k-th
// trade card to arrive cannot come sooner than k passes after the token's answer. Arrival
// order may differ from start order, but each arrives after its own start, so the k-th
// arrival is never earlier than the k-th start: a bound that scheduling jitter cannot break.
TEST_F(Pacing, AtMostOneWorkerStartsPerPass) {
  static constexpr auto kPass = 60ms;
  static constexpr auto kLatency = 400ms;  // no answer comes sooner after its request
  context_.pauses.dispatcherPass = std::chrono::microseconds(kPass).count();
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = static_cast<int>(kLatency.count()); });
  AddBuyers({"p0", "p1", "p2", "p3", "p4", "p5"});
  controls_.threadCount.SetText("10");
  RunToEnd();
  const auto lists = Requests("/member/memberList.htm");
  const auto cards = Requests(kTradeCard);
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(cards.size(), 6u);
  for (std::size_t k = 1; k < cards.size(); ++k) {
    EXPECT_GE(Gap(lists[0].time, cards[k].time), kLatency + static_cast<int>(k) * kPass) << "trade card " << k;
  }
}

// The first trade card waits for the pause after the token fetch.
TEST_F(Pacing, TheFirstTradeCardWaitsForThePauseAfterTheToken) {
  context_.pauses.afterTokenFetch = 200000;
  AddBuyers({"p0"});
  RunToEnd();
  const auto lists = Requests("/member/memberList.htm");
  const auto cards = Requests(kTradeCard);
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_GE(Gap(lists[0].time, cards[0].time), 200ms);
}

// A worker's slot comes free only after the pause that follows its row: with one slot,
// the next row's trade card comes no sooner than that pause after the last answer.
TEST_F(Pacing, ASlotComesFreeOnlyAfterThePauseAfterARow) {
  context_.pauses.afterRow = 150000;
  AddBuyers({"p0", "p1", "p2"});
  controls_.threadCount.SetText("1");
  RunToEnd();
  const auto cards = Requests(kTradeCard);
  const auto groups = Requests(kMemberGroup);
  ASSERT_EQ(cards.size(), 3u);
  ASSERT_EQ(groups.size(), 3u);
  for (std::size_t row = 1; row < cards.size(); ++row) {
    EXPECT_GE(Gap(groups[row - 1].time, cards[row].time), 150ms) << "row " << row;
  }
}

}  // namespace
}  // namespace marlowen::test
