// A large run with many workers at once: run under the thread sanitizer too.

#include <atomic>
#include <map>
#include <memory>
#include <set>

#include "crm_fixture.h"

namespace marlowen::test {
namespace {

TEST_F(CrmFixture, FiftyWorkersOverTwoThousandRowsWorkEveryRowOnce) {
  constexpr int kRows = 2000;
  SignIn();
  SelectTag("VIP会员&*1002|");
  std::vector<std::string> buyers;
  std::set<std::string> failing;
  for (int i = 0; i < kRows; ++i) {
    buyers.push_back("w" + std::to_string(10000 + i));
    if (i % 7 == 3) failing.insert(buyers.back());
  }
  server_.Configure([&](standin::MarketplaceOptions& o) {
    for (const std::string& b : failing) o.buyers[b].update = standin::MemberUpdateAnswer::kFailed;
  });
  AddBuyers(buyers);
  std::atomic<int> cellWrites{0};
  controls_.buyerList.SetChangeHandler([&] { ++cellWrites; });
  controls_.threadCount.SetText("50");
  context_.pauses.dispatcherPass = 500;
  context_.pauses.afterRow = 100;

  RunToEnd(std::chrono::minutes(5));

  // Two writes a row, add status and tag status, and every row holds its own.
  EXPECT_EQ(cellWrites.load(), 2 * kRows);
  int added = 0;
  for (int row = 0; row < kRows; ++row) {
    const bool fails = failing.count(buyers[row]) > 0;
    ASSERT_EQ(Cell(row, 1), buyers[row]);
    ASSERT_EQ(Cell(row, 2), Local(fails ? "添加失败" : "添加成功")) << row;
    ASSERT_EQ(Cell(row, 3), Local("标签成功")) << row;
    added += fails ? 0 : 1;
  }
  EXPECT_EQ(controls_.progressBar.Position(), kRows);
  EXPECT_EQ(controls_.addedCount.Text(), Local("已添加" + std::to_string(added) + "个"));

  // No buyer was asked for twice, at any of the three steps.
  auto distinct = [this](const char* path, const std::string& key) {
    std::set<std::string> values;
    for (const std::string& target : server_.TargetsFor(path)) {
      const std::size_t at = target.find(key + "=") + key.size() + 1;
      values.insert(target.substr(at, target.find('&', at) - at));
    }
    return values.size();
  };
  EXPECT_EQ(server_.TargetsFor(kTradeCard).size(), std::size_t{kRows});
  EXPECT_EQ(distinct(kTradeCard, "uid"), std::size_t{kRows});
  EXPECT_EQ(server_.TargetsFor(kMemberUpdate).size(), std::size_t{kRows});
  EXPECT_EQ(distinct(kMemberUpdate, "name"), std::size_t{kRows});
  EXPECT_EQ(server_.TargetsFor(kMemberGroup).size(), std::size_t{kRows});
  EXPECT_EQ(distinct(kMemberGroup, "buyerId"), std::size_t{kRows});
  EXPECT_EQ(desktop_.Count("处理完毕"), 1);
}

// Two dispatchers of one run, spinning: one of them ends the run while the other is in the
// middle of a pass. The other must not claim a row for a run that has ended, or the
// one-row list is worked twice and the next run begins past row 0.
TEST_F(CrmFixture, ASecondDispatcherNeverClaimsARowOfARunThatEnded) {
  constexpr int kTries = 150;
  SignIn();
  context_.pauses.dispatcherPass = 0;
  context_.pauses.afterRow = 0;
  int workedTwice = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // A fresh window each time; the batch record stays, as in the program.
    auto controls = std::make_unique<MainWindowControls>();
    controls->loginName.SetText("seller");
    controls->threadCount.SetText("2");
    controls->tagBox.InsertItem(0, "VIP&*1002|");
    controls->tagBox.SetCurrentIndex(0);
    controls->buyerList.AppendRow();
    controls->buyerList.SetCellText(0, 1, "race" + std::to_string(attempt));
    context_.controls = controls.get();
    const std::size_t cardsBefore = server_.TargetsFor(kTradeCard).size();
    StartRun(context_);
    StartRun(context_);
    ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
    if (server_.TargetsFor(kTradeCard).size() - cardsBefore != 1) ++workedTwice;
    std::lock_guard lock(context_.batch->lock);
    ASSERT_EQ(context_.batch->nextRow, 0) << "try " << attempt << ": the next run would not begin at row 0";
  }
  context_.controls = &controls_;
  EXPECT_EQ(workedTwice, 0) << "of " << kTries << " tries";
}

}  // namespace
}  // namespace marlowen::test
