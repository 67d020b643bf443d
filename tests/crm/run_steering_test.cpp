// Runs that steer themselves through a night, against the stand-in and its log: the caps a
// shop sets an hour and a day (with the clock in the test's hand), counted across a
// restart through the real record, and a network that drops and comes back.

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "crm/run_caps.h"
#include "crm_fixture.h"
#include "journal/journal.h"
#include "platform/local_time.h"

namespace marlowen::test {
namespace {

using namespace std::chrono_literals;

const char* const kUnreachable = "连接不上淘宝，已停止添加。网络恢复后可用“任务”菜单继续";
const char* const kSessionLapsed = "登录已失效，请在“登录”页重新登录后再开始添加";

std::vector<std::string> Buyers(const std::string& prefix, int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back(prefix + std::to_string(i));
  return ids;
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class RunSteering : public CrmFixture {
 protected:
  void SetUp() override {
    CrmFixture::SetUp();
    SignIn();
    SelectTag("VIP会员&*1002|");
    // Ten minutes into a clock hour of today.
    hourStart_ = CapSpansAt(static_cast<std::int64_t>(std::time(nullptr))).hourFrom;
    now_ = hourStart_ + 600;
    context_.clock = [this] { return now_.load(); };
    context_.runSettings = [this](const std::string& shop) {
      std::lock_guard lock(settingsMutex_);
      askedShops_.insert(shop);
      return settings_;
    };
    context_.pauses.outageProbe = 100000;
    server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 30; });
  }

  void Set(const std::function<void(RunSettings&)>& change) {
    std::lock_guard lock(settingsMutex_);
    change(settings_);
  }

  int Updates() const { return static_cast<int>(Requests(kMemberUpdate).size()); }
  std::string Line() const { return LocalToUtf8(controls_.statusLine.Text()); }

  // Each buyer was added once and tagged once, by the stand-in's log and by the cells.
  void ExpectEveryBuyerAddedAndTaggedOnce(int buyers) {
    std::map<std::string, int> updates;
    std::map<std::string, int> tagged;
    for (const auto& entry : Requests(kMemberUpdate)) updates[entry.target] += entry.answer == "added" ? 1 : 0;
    for (const auto& entry : Requests(kMemberGroup)) tagged[entry.target] += entry.answer == "tagged" ? 1 : 0;
    int addedBuyers = 0;
    for (const auto& [target, count] : updates) {
      EXPECT_LE(count, 1) << target;
      addedBuyers += count;
    }
    int taggedBuyers = 0;
    for (const auto& [target, count] : tagged) {
      EXPECT_LE(count, 1) << target;
      taggedBuyers += count;
    }
    EXPECT_EQ(addedBuyers, buyers);
    EXPECT_EQ(taggedBuyers, buyers);
    for (int row = 0; row < buyers; ++row) {
      EXPECT_EQ(Cell(row, 2), Local("添加成功")) << row;
      EXPECT_EQ(Cell(row, 3), Local("标签成功")) << row;
    }
  }

  std::atomic<std::int64_t> now_{0};
  std::int64_t hourStart_ = 0;
  std::mutex settingsMutex_;
  RunSettings settings_;
  std::set<std::string> askedShops_;
};

// --- caps ------------------------------------------------------------------------------

// Ten workers against a cap of three an hour: three member updates, then the run waits
// with the line saying when it goes on, keeps going on (and the machine awake) meanwhile,
// takes three more once the hour turns, and "停止添加" ends the wait at once.
TEST_F(RunSteering, HourlyCapHoldsEveryHourOfTheLogAndStopEndsTheWait) {
  constexpr int kBuyers = 8;
  Set([](RunSettings& s) { s.addsPerHour = 3; });
  AddBuyers(Buyers("cap", kBuyers));
  StartRun(context_);

  const std::string firstWait = "已达到每小时上限，" + ClockText(hourStart_ + 3600) + "继续";
  ASSERT_TRUE(WaitUntil([&] { return Line() == firstWait; })) << Line();
  // The line comes with the third claim, its update a moment later; passes go by and
  // nothing more is sent within the hour.
  ASSERT_TRUE(WaitUntil([&] { return Updates() >= 3; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Updates(), 3);
  EXPECT_EQ(Line(), firstWait);
  const RunProgress waiting = CurrentRunProgress(context_);
  EXPECT_TRUE(waiting.running);
  EXPECT_TRUE(waiting.waiting);
  EXPECT_EQ(desktop_.Boxes(), std::vector<std::string>{"成功获取权限"});
  EXPECT_TRUE(askedShops_.count(Local("seller")));

  now_ += 3600;
  const std::string secondWait = "已达到每小时上限，" + ClockText(hourStart_ + 7200) + "继续";
  ASSERT_TRUE(WaitUntil([&] { return Line() == secondWait; })) << Line();
  ASSERT_TRUE(WaitUntil([&] { return Updates() >= 6; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Updates(), 6);

  StopRun(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("已停止", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  EXPECT_EQ(Updates(), 6);
  EXPECT_NE(Line(), secondWait) << "the wait's line outlived the run";
  for (int row = 0; row < kBuyers; ++row) {
    EXPECT_EQ(Cell(row, 2), row < 6 ? Local("添加成功") : "") << row;
  }
}

// A day's cap says how many went today; a run over rows whose member is in already (the
// tag step alone) is held by no cap.
TEST_F(RunSteering, DailyCapSaysTodaysAddsAndTagStepsAloneAreNotHeld) {
  Set([](RunSettings& s) { s.addsPerDay = 2; });
  AddBuyers({"d0", "d1", "d2"});
  SetRule("d0", {.tagRefused = true});
  StartRun(context_);
  ASSERT_TRUE(WaitUntil([&] { return Line() == "今天已添加2个，明天继续"; })) << Line();
  EXPECT_EQ(Updates(), 2);
  StopRun(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("已停止", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  ASSERT_EQ(Cell(0, 3), Local("标签失败"));

  SetRule("d0", {});
  RetryFailedRows(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  EXPECT_EQ(Cell(0, 3), Local("标签成功"));
  EXPECT_EQ(Updates(), 2);
}

// The caps count what earlier starts of the program recorded: after a restart (a new
// record object on the same file, a new batch) the run waits at once, and goes on with the
// next hour.
TEST_F(RunSteering, RestartKeepsTheHoursCount) {
  char folder[] = "/tmp/marlowen-steering-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/marlowen/journal.sqlite3";
  auto journal = std::make_unique<Journal>(path);
  const auto useRecord = [&] {
    Journal* record = journal.get();
    context_.memberAdded = [record](const std::string& shop, std::int64_t at) { record->MemberAdded(shop, at); };
    context_.earlierAdds = [record](const std::string& shop, std::int64_t from, std::int64_t to) {
      return record->MemberAddsBeforeThisStart(shop, from, to);
    };
  };
  useRecord();
  Set([](RunSettings& s) { s.addsPerHour = 3; });
  AddBuyers(Buyers("again", 5));
  StartRun(context_);
  const std::string wait = "已达到每小时上限，" + ClockText(hourStart_ + 3600) + "继续";
  ASSERT_TRUE(WaitUntil([&] { return Line() == wait; })) << Line();
  // This start's own adds are on record now, and still counted once.
  journal->Flush();
  EXPECT_EQ(journal->MemberAddsBeforeThisStart(Local("seller"), hourStart_, hourStart_ + 3600), 0);
  StopRun(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("已停止", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  ASSERT_EQ(Updates(), 3);

  // The program starts again.
  context_.memberAdded = nullptr;
  context_.earlierAdds = nullptr;
  journal.reset();
  journal = std::make_unique<Journal>(path);
  EXPECT_EQ(journal->MemberAddsBeforeThisStart(Local("seller"), hourStart_, hourStart_ + 3600), 3);
  EXPECT_EQ(journal->MemberAddsBeforeThisStart(Local("other"), hourStart_, hourStart_ + 3600), 0);
  useRecord();
  context_.batch = NewBatchState();
  controls_.statusLine.SetText("");
  ContinueRun(context_);
  ASSERT_TRUE(WaitUntil([&] { return Line() == wait; })) << Line();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Updates(), 3);
  now_ += 3600;
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  EXPECT_EQ(Updates(), 5);
  context_.memberAdded = nullptr;
  context_.earlierAdds = nullptr;
  journal.reset();
  std::filesystem::remove_all(folder);
}

// --- the network drops and comes back ----------------------------------------------------

struct Drop {
  const char* name;
  bool resume;       // "网络恢复后自动继续"
  bool sessionEnds;  // the sign-in lapses while the network is away
};

void PrintTo(const Drop& drop, std::ostream* os) { *os << drop.name; }

class NetworkDrop : public RunSteering, public ::testing::WithParamInterface<Drop> {};

// A drop of a second and a half (thirty seconds, scaled as the pauses are) in the middle of
// forty buyers with five workers. With the choice on, the run waits, asks once a probe's
// pause, and once the marketplace answers works again what it lost and goes on: every
// buyer updated once and tagged once, one box. Without it the run ends as it always has.
// A sign-in that lapsed meanwhile ends the run at the first answer, with its own box.
TEST_P(NetworkDrop, RunWaitsForTheNetworkOrEndsAsItShould) {
  const Drop& drop = GetParam();
  constexpr int kBuyers = 40;
  context_.requestTimeoutSeconds = 10;
  Set([&](RunSettings& s) { s.resumeAfterOutage = drop.resume; });
  controls_.threadCount.SetText("5");
  AddBuyers(Buyers("net", kBuyers));
  LabelHistory status;
  status.Watch(controls_.statusLine);
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 5; });

  StartRun(context_);
  ASSERT_TRUE(WaitUntil([&] { return Requests(kMemberGroup).size() >= 10; }));
  const int answered = static_cast<int>(server_.RequestLog().size());
  server_.Configure([&](standin::MarketplaceOptions& o) {
    o.dropAfterRequests = answered;
    o.dropForMs = 1500;
  });
  // The line names when the outage began, by the run's clock.
  const std::string outageLine = "连接不上淘宝（" + ClockText(now_) + "起），每分钟试一次，网络恢复后自动继续";
  if (drop.sessionEnds) {
    ASSERT_TRUE(WaitUntil([&] { return Line() == outageLine; })) << Line();
    // The sign-in lapses while the network is away.
    server_.EndSessions();
  }
  const char* const end = !drop.resume ? kUnreachable : drop.sessionEnds ? kSessionLapsed : "处理完毕";
  ASSERT_TRUE(desktop_.WaitForBoxes(end, 1, 120s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", end}));

  const std::vector<standin::LoggedRequest> log = server_.RequestLog();
  const auto firstDropped = std::find_if(log.begin(), log.end(), [](const auto& e) { return e.answer == "dropped"; });
  ASSERT_NE(firstDropped, log.end()) << "the drop never happened";
  const bool toldOfTheOutage = status.Count(Local(outageLine)) > 0;
  EXPECT_EQ(toldOfTheOutage, drop.resume);
  if (!drop.resume) {
    int worked = 0;
    for (int row = 0; row < kBuyers; ++row) worked += Cell(row, 3).empty() ? 0 : 1;
    EXPECT_LT(worked, kBuyers) << "the run went on without the choice";
  } else if (drop.sessionEnds) {
    // Once the network went, no buyer's request reached the marketplace: the first answer
    // (to the member-list probe) ended the run.
    for (auto e = firstDropped; e != log.end(); ++e) {
      const std::string path = e->target.substr(0, e->target.find('?'));
      if (path == kTradeCard || path == kMemberUpdate || path == kMemberGroup) {
        EXPECT_EQ(e->answer, "dropped") << e->target;
      }
    }
  } else {
    ExpectEveryBuyerAddedAndTaggedOnce(kBuyers);
  }
}

INSTANTIATE_TEST_SUITE_P(Drops, NetworkDrop,
                         ::testing::Values(Drop{"ResumeOnGoesOnWhereItStopped", true, false},
                                           Drop{"ResumeOffEndsAsAlways", false, false},
                                           Drop{"LapsedSignInEndsTheWaitAtOnce", true, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A network that never comes back: past the limit the run ends as it would have at once.
TEST_F(RunSteering, OutagePastItsLimitEndsTheRun) {
  context_.requestTimeoutSeconds = 10;
  context_.pauses.outageLimit = 500000;
  Set([](RunSettings& s) { s.resumeAfterOutage = true; });
  controls_.threadCount.SetText("3");
  AddBuyers(Buyers("gone", 12));
  server_.Configure([](standin::MarketplaceOptions& o) { o.dropAfterRequests = 4; });
  StartRun(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes(kUnreachable, 1, 120s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  // Probes went out meanwhile: member-list requests after the first drop.
  int probes = 0;
  bool dropping = false;
  for (const auto& entry : server_.RequestLog()) {
    dropping = dropping || entry.answer == "dropped";
    if (dropping && entry.target.rfind("/member/memberList.htm", 0) == 0) ++probes;
  }
  EXPECT_GE(probes, 1);
}

}  // namespace
}  // namespace marlowen::test
