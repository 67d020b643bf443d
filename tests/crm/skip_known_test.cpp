// "跳过已完成的买家" in whole runs against the stand-in: the buyers the record knows get no
// request and the others are worked, in every kind of run, with the rules that end a run
// kept; the record is asked off the batch lock, once per row.

#include <future>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "crm_fixture.h"
#include "text/url_coding.h"

namespace marlowen::test {
namespace {

using namespace std::chrono_literals;

// What the run's record would answer: the buyers it knows, by login name and tag ID, and
// every question it was asked. Called on the dispatchers' threads.
class KnownBook {
 public:
  void Know(const std::string& login, const std::string& tag, const std::string& id) {
    std::lock_guard lock(mutex_);
    known_.insert({login, tag, Local(id)});
  }
  std::vector<bool> Ask(const std::string& login, const std::string& tag, const std::vector<std::string>& ids) {
    if (gate_) gate_();
    std::lock_guard lock(mutex_);
    std::vector<bool> answers;
    for (const std::string& id : ids) {
      answers.push_back(known_.count({login, tag, id}) > 0);
      asked_.push_back(id);
    }
    askedFor_.insert(login + "/" + tag);
    return answers;
  }
  std::vector<std::string> Asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::set<std::string> AskedFor() const {
    std::lock_guard lock(mutex_);
    return askedFor_;
  }
  // Runs inside every question, before it is answered.
  void SetGate(std::function<void()> gate) { gate_ = std::move(gate); }

 private:
  mutable std::mutex mutex_;
  std::set<std::tuple<std::string, std::string, std::string>> known_;
  std::vector<std::string> asked_;
  std::set<std::string> askedFor_;
  std::function<void()> gate_;
};

// Every skipped row the list tells, and how often each was told.
struct SkipRecorder : RowObserver {
  std::mutex mutex;
  std::map<int, int> told;
  std::set<std::uint64_t> runs;
  std::set<std::string> tagIds;
  void RowImported(int, const ImportedRow&) override {}
  void OutcomeWritten(const RowOutcome&) override {}
  void RowsDeleted(const std::vector<RowRange>&) override {}
  void ListCleared() override {}
  void RowsSkipped(const SkippedRows& skipped) override {
    std::lock_guard lock(mutex);
    for (const int row : skipped.rows) ++told[row];
    runs.insert(skipped.run);
    tagIds.insert(skipped.tag.id);
  }
};

class SkipKnown : public CrmFixture {
 protected:
  void SetUp() override {
    CrmFixture::SetUp();
    SignIn();
    SelectTag("VIP会员&*1002|");
    controls_.buyerList.SetRowObserver(&recorder_);
  }
  void TearDown() override {
    CrmFixture::TearDown();
    controls_.buyerList.SetRowObserver(nullptr);
  }

  void SkipOn() {
    context_.knownDone = [this](const std::string& login, const std::string& tag, const std::vector<std::string>& ids) {
      return book_.Ask(login, tag, ids);
    };
  }

  // The buyers whose member update or trade card the stand-in was asked for (the tests'
  // buyers are ASCII, the same in UTF-8 and in the local code page).
  std::multiset<std::string> Asked(const char* path, const char* key) const {
    std::multiset<std::string> asked;
    for (const std::string& target : server_.TargetsFor(path)) {
      const std::size_t at = target.find(key) + std::string(key).size();
      asked.insert(UrlDecode(target.substr(at, target.find('&', at) - at)));
    }
    return asked;
  }
  std::multiset<std::string> UpdatesAsked() const { return Asked(kMemberUpdate, "&name="); }
  std::multiset<std::string> CardsAsked() const { return Asked(kTradeCard, "&uid=cntaobao"); }

  void WaitForRunEnd(const std::string& box, int count = 1) {
    ASSERT_TRUE(desktop_.WaitForBoxes(box, count, 60s)) << box;
    ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  }

  void SetStatuses(int row, const std::string& add, const std::string& tag) {
    controls_.buyerList.SetCellText(row, BuyerCell::kAddStatus, Local(add));
    controls_.buyerList.SetCellText(row, BuyerCell::kTagStatus, Local(tag));
  }

  KnownBook book_;
  SkipRecorder recorder_;
};

// The last row is known: the run must still work every unknown row before it, one worker
// at a time, and end once, after them.
TEST_F(SkipKnown, KnownBuyersGetNoRequestAndTheRestAreWorked) {
  AddBuyers({"k0", "u1", "k2", "k3", "u4", "k5"});
  for (const char* id : {"k0", "k2", "k3", "k5"}) book_.Know("seller", "1002", id);
  controls_.threadCount.SetText("1");
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 20; });
  SkipOn();
  RunToEnd();

  EXPECT_EQ(UpdatesAsked(), (std::multiset<std::string>{"u1", "u4"}));
  EXPECT_EQ(CardsAsked(), (std::multiset<std::string>{"u1", "u4"}));
  EXPECT_EQ(server_.TargetsFor(kMemberGroup).size(), 2u);
  for (int row = 0; row < 6; ++row) {
    const bool known = row != 1 && row != 4;
    EXPECT_EQ(Cell(row, 2), Local(known ? "已跳过" : "添加成功")) << row;
    EXPECT_EQ(Cell(row, 3), Local(known ? "已在标签中" : "标签成功")) << row;
  }
  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", "处理完毕"}));
  // Done in the progress line, not added in "已添加N个".
  const RunProgress progress = CurrentRunProgress(context_);
  EXPECT_EQ(progress.rows, 6);
  EXPECT_EQ(progress.finished, 6);
  EXPECT_EQ(LocalToUtf8(controls_.addedCount.Text()), "已添加2个");
  EXPECT_EQ(controls_.progressBar.Position(), 6) << "the bar counts the run's rows done";
  // The record was asked once per row, for the shop and the tag the requests carry.
  EXPECT_EQ(book_.Asked().size(), 6u);
  EXPECT_EQ(book_.AskedFor(), (std::set<std::string>{"seller/1002"}));
  EXPECT_EQ(recorder_.told, (std::map<int, int>{{0, 1}, {2, 1}, {3, 1}, {5, 1}}));
  EXPECT_EQ(recorder_.tagIds, (std::set<std::string>{"1002"}));
}

// A list the record knows whole: no worker ever ends a row, yet the bar shows it all done.
TEST_F(SkipKnown, AListOfOnlyKnownBuyersEndsWithAFullBar) {
  AddBuyers({"k0", "k1", "k2"});
  for (const char* id : {"k0", "k1", "k2"}) book_.Know("seller", "1002", id);
  SkipOn();
  RunToEnd();
  EXPECT_TRUE(server_.TargetsFor(kTradeCard).empty());
  EXPECT_EQ(controls_.progressBar.Maximum(), 3);
  EXPECT_EQ(controls_.progressBar.Position(), 3) << "the bar counts the skipped rows done";
}

// Known means known for the shop in the window and the tag the run sends; without the
// choice on, nothing is skipped, known or not.
TEST_F(SkipKnown, OnlyTheShopAndTagInTheWindowCountAndOffSkipsNothing) {
  struct Case {
    const char* name;
    bool on;
    const char* login;
    const char* tagItem;  // empty: no tag chosen
    bool skips;
  };
  const Case cases[] = {
      {"on", true, "seller", "VIP会员&*1002|", true},
      {"off", false, "seller", "VIP会员&*1002|", false},
      {"another shop", true, "other-shop", "VIP会员&*1002|", false},
      {"another tag", true, "seller", "老客户&*1001|", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int first = controls_.buyerList.RowCount();
    const std::string prefix = std::string("b") + std::to_string(first) + "_";
    AddBuyers({prefix + "0", prefix + "1", prefix + "2"});
    for (int i = 0; i < 3; ++i) book_.Know("seller", "1002", prefix + std::to_string(i));
    controls_.loginName.SetText(c.login);
    SelectTag(c.tagItem);
    if (c.on) {
      SkipOn();
    } else {
      context_.knownDone = nullptr;
    }
    const std::size_t updatesBefore = server_.TargetsFor(kMemberUpdate).size();
    // Earlier cases left their rows with statuses: "继续添加" works exactly the new ones.
    ContinueRun(context_);
    WaitForRunEnd("处理完毕", static_cast<int>(&c - cases) + 1);
    EXPECT_EQ(server_.TargetsFor(kMemberUpdate).size() - updatesBefore, c.skips ? 0u : 3u);
    for (int row = first; row < first + 3; ++row) {
      EXPECT_EQ(LocalToUtf8(Cell(row, 2)), c.skips ? "已跳过" : "添加成功") << row;
    }
  }
}

// "继续添加" passes over its known empty rows, "重试失败" over its known failed ones; rows
// the run does not select are neither asked about nor touched.
TEST_F(SkipKnown, ContinueAndRetrySkipTheirKnownRows) {
  AddBuyers({"empty-known", "empty-new", "failed-known", "tagfail-new", "done-known"});
  SetStatuses(2, "添加失败", "标签失败");
  SetStatuses(3, "添加成功", "标签失败");
  SetStatuses(4, "添加成功", "标签成功");
  for (const char* id : {"empty-known", "failed-known", "done-known"}) book_.Know("seller", "1002", id);
  SkipOn();

  ContinueRun(context_);
  WaitForRunEnd("处理完毕");
  EXPECT_EQ(UpdatesAsked(), (std::multiset<std::string>{"empty-new"}));
  EXPECT_EQ(LocalToUtf8(Cell(0, 2)), "已跳过");
  EXPECT_EQ(LocalToUtf8(Cell(0, 3)), "已在标签中");
  EXPECT_EQ(CurrentRunProgress(context_).finished, 2);

  RetryFailedRows(context_);
  WaitForRunEnd("处理完毕", 2);
  // A retry tags a member that was added without updating it again.
  EXPECT_EQ(UpdatesAsked(), (std::multiset<std::string>{"empty-new"}));
  EXPECT_EQ(LocalToUtf8(Cell(2, 2)), "已跳过");
  EXPECT_EQ(LocalToUtf8(Cell(2, 3)), "已在标签中");
  EXPECT_EQ(LocalToUtf8(Cell(3, 3)), "标签成功");
  EXPECT_EQ(LocalToUtf8(Cell(4, 2)), "添加成功") << "a row the run does not select stays as it was";
  EXPECT_EQ(recorder_.told, (std::map<int, int>{{0, 1}, {2, 1}}));
  EXPECT_EQ(recorder_.runs.size(), 2u);
  // Neither run asked about a row it did not select.
  const std::vector<std::string> asked = book_.Asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), Local("done-known")), 0);
}

// Many look-ups in a row, unknown buyers at their edges, two dispatchers on one run (the
// seller chose "开始添加" twice): no known buyer is ever sent, no row asked about twice.
TEST_F(SkipKnown, LongListsAreAskedInBatchesByEveryDispatcherAlike) {
  constexpr int kRows = 10000;
  const std::set<int> unknown = {0, 4095, 4096, 4097, 8191, 9999};
  std::vector<std::string> ids;
  for (int i = 0; i < kRows; ++i) {
    ids.push_back("m" + std::to_string(i));
    if (unknown.count(i) == 0) book_.Know("seller", "1002", ids.back());
  }
  AddBuyers(ids);
  controls_.threadCount.SetText("3");
  SkipOn();
  StartRun(context_);
  StartRun(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 2, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));

  std::multiset<std::string> expected;
  for (const int i : unknown) expected.insert("m" + std::to_string(i));
  EXPECT_EQ(UpdatesAsked(), expected);
  EXPECT_EQ(CardsAsked(), expected);
  EXPECT_EQ(book_.Asked().size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(recorder_.told.size(), static_cast<std::size_t>(kRows) - unknown.size());
  for (const auto& [row, times] : recorder_.told) {
    ASSERT_EQ(times, 1) << row;
    ASSERT_EQ(unknown.count(row), 0u) << row;
  }
  EXPECT_EQ(CurrentRunProgress(context_).finished, kRows);
  EXPECT_EQ(controls_.progressBar.Position(), kRows) << "the bar counts the run's rows done";
  EXPECT_EQ(LocalToUtf8(controls_.addedCount.Text()), "已添加" + std::to_string(unknown.size()) + "个");
}

// While the record takes its time, the batch lock is free (the window polls it), and a stop
// ends the run without the answer that comes after it being used.
TEST_F(SkipKnown, TheRecordIsAskedOffTheLockAndAStopOutrunsIt) {
  AddBuyers({"s0", "s1", "s2"});
  for (const char* id : {"s0", "s1", "s2"}) book_.Know("seller", "1002", id);
  std::promise<void> asking;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::once_flag once;
  book_.SetGate([&] {
    std::call_once(once, [&] { asking.set_value(); });
    released.wait();
  });
  SkipOn();
  StartRun(context_);
  ASSERT_EQ(asking.get_future().wait_for(10s), std::future_status::ready);

  auto progress = std::async(std::launch::async, [this] { return CurrentRunProgress(context_); });
  const bool lockFree = progress.wait_for(5s) == std::future_status::ready;
  if (lockFree) StopRun(context_);
  release.set_value();
  ASSERT_TRUE(lockFree) << "the lock is held across the look-up";
  EXPECT_TRUE(progress.get().running);
  WaitForRunEnd("已停止");
  EXPECT_TRUE(server_.TargetsFor(kTradeCard).empty());
  for (int row = 0; row < 3; ++row) EXPECT_EQ(Cell(row, 2), "") << row;
  EXPECT_TRUE(recorder_.told.empty());
}

}  // namespace
}  // namespace marlowen::test
