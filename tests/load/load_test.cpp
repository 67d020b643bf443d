// A large run against the stand-in: 5,000 rows, 50 workers, pauses scaled down. Every row
// is worked once and ends added and tagged, and once the run's threads and the idle
// exchange threads are gone, the process is back to the threads it had and to about the
// memory it had.

#include <malloc.h>

#include <atomic>
#include <set>
#include <thread>

#include "crm/crm_fixture.h"
#include "support/process_stats.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MARLOWEN_SANITIZED 1
// The sanitizers' allocator; its header does not come with every compiler.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace marlowen::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRows = 5000;
constexpr int kWorkers = 50;
constexpr int kWarmUpRows = 500;
// An exchange thread without work ends after 0.5 s; this is that and some margin.
constexpr auto kExchangeThreadIdle = 800ms;

// Bytes that the process's allocations hold now, freed memory not counted however long
// the allocator keeps it.
long HeapKilobytes() {
#ifdef MARLOWEN_SANITIZED
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
#endif
}

// What the run may leave allocated: the stand-in's log of some 16,000 requests and the
// list's 5,000 rows. Keeping one exchange's curl handle per request would be far beyond it.
constexpr long kHeapSlackKilobytes = 16 * 1024;
// Resident memory may stay higher by what the allocator's per-thread pools keep as well.
// Under a sanitizer it is not a measure of use: the address sanitizer alone keeps up to
// 256 MB of freed memory aside to catch late uses, so there only the heap is held to it.
constexpr long kResidentSlackKilobytes = 32 * 1024;

class LoadRun : public CrmFixture {
 protected:
  void SetUp() override {
    CrmFixture::SetUp();
    context_.pauses.afterTokenFetch = 1000;
    context_.pauses.dispatcherPass = 200;  // 0.4 s scaled down 2,000 times
    context_.pauses.afterRow = 250;        // 0.5 s likewise
  }

  // Runs a list of `count` rows named `prefix`0, 1, ... through `context`'s window and
  // returns how many workers were live at most.
  int RunRows(CrmContext& context, const std::string& prefix, int count) {
    MainWindowControls& controls = *context.controls;
    controls.loginName.SetText("seller");
    controls.threadCount.SetText(std::to_string(kWorkers));
    controls.tagBox.InsertItem(0, Local("VIP会员&*1002|"));
    controls.tagBox.SetCurrentIndex(0);
    for (int i = 0; i < count; ++i) {
      const int row = controls.buyerList.AppendRow();
      controls.buyerList.SetCellText(row, 0, std::to_string(row + 1));
      controls.buyerList.SetCellText(row, 1, prefix + std::to_string(i));
    }
    std::atomic<bool> running{true};
    std::atomic<int> peakWorkers{0};
    std::atomic<int> peakThreads{0};
    std::thread watch([&] {
      while (running) {
        {
          std::lock_guard lock(context.batch->lock);
          peakWorkers = std::max(peakWorkers.load(), context.batch->liveWorkers);
        }
        peakThreads = std::max(peakThreads.load(), ThreadCount());
        std::this_thread::sleep_for(2ms);
      }
    });
    StartRun(context);
    const bool ended = desktop_.WaitForBoxes("处理完毕", ++runs_, 600s) && WaitForRunThreads(context, 60000000);
    running = false;
    watch.join();
    EXPECT_TRUE(ended) << "the run did not end";
    peakThreads_ = peakThreads;
    return peakWorkers;
  }

  // Waits until the thread count is back to `count`, as the idle exchange threads end.
  bool ThreadsBackTo(int count) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (ThreadCount() != count && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    return ThreadCount() == count;
  }

  int runs_ = 0;
  int peakThreads_ = 0;
};

TEST_F(LoadRun, FiveThousandRowsWithFiftyWorkersLeaveNoThreadsAndNoMemoryBehind) {
  SignIn();
  server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 2; });

  // A first, smaller run in a window of its own brings the allocator's pools and the
  // sanitizers' bookkeeping to their working size.
  std::this_thread::sleep_for(kExchangeThreadIdle);  // the sign-in's exchange thread ends
  const int threadsAtStart = ThreadCount();
  {
    MainWindowControls warmControls;
    CrmContext warm = context_;
    warm.controls = &warmControls;
    warm.batch = NewBatchState();
    RunRows(warm, "warm", kWarmUpRows);
  }
  ASSERT_TRUE(ThreadsBackTo(threadsAtStart)) << ThreadCount() << " threads, " << threadsAtStart << " before";

  malloc_trim(0);
  const long residentBefore = ResidentKilobytes();
  const long heapBefore = HeapKilobytes();
  const int threadsBefore = ThreadCount();
  const auto start = std::chrono::steady_clock::now();
  const int peakWorkers = RunRows(context_, "load", kRows);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int peakThreads = peakThreads_;
  const bool threadsBack = ThreadsBackTo(threadsBefore);
  malloc_trim(0);
  const long residentAfter = ResidentKilobytes();
  const long heapAfter = HeapKilobytes();
  const int threadsAfter = ThreadCount();

  std::printf("load: %d rows, %d workers: %.2f s (%.0f rows/s); peak live workers %d\n", kRows, kWorkers,
              seconds, kRows / seconds, peakWorkers);
  std::printf("load: resident memory %ld kB before, %ld kB after (%+ld kB)\n", residentBefore, residentAfter,
              residentAfter - residentBefore);
  std::printf("load: heap in use %ld kB before, %ld kB after (%+ld kB)\n", heapBefore, heapAfter,
              heapAfter - heapBefore);
  std::printf("load: threads %d before, %d at the peak, %d after\n", threadsBefore, peakThreads, threadsAfter);

  EXPECT_TRUE(threadsBack) << threadsAfter << " threads, " << threadsBefore << " before";
  EXPECT_LE(heapAfter - heapBefore, kHeapSlackKilobytes);
#ifndef MARLOWEN_SANITIZED
  EXPECT_LE(residentAfter - residentBefore, kResidentSlackKilobytes);
#endif
  EXPECT_LE(peakWorkers, kWorkers);
  EXPECT_GT(peakWorkers, 1) << "the run never had more than one worker";

  // Every row worked once, added and tagged.
  const int total = kRows;
  int added = 0, tagged = 0;
  for (int row = 0; row < total; ++row) {
    added += Cell(row, 2) == Local("添加成功");
    tagged += Cell(row, 3) == Local("标签成功");
  }
  EXPECT_EQ(added, total);
  EXPECT_EQ(tagged, total);
  std::vector<std::string> cards;
  for (const std::string& card : server_.TargetsFor(kTradeCard)) {
    if (card.find("uid=cntaobaoload") != std::string::npos) cards.push_back(card);
  }
  EXPECT_EQ(cards.size(), static_cast<std::size_t>(total));
  EXPECT_EQ(std::set<std::string>(cards.begin(), cards.end()).size(), static_cast<std::size_t>(total))
      << "a row was worked twice";
  EXPECT_EQ(server_.TargetsFor(kMemberUpdate).size(), static_cast<std::size_t>(kWarmUpRows + total));
  EXPECT_EQ(server_.TagMembers("1002"), kWarmUpRows + total);
  EXPECT_EQ(controls_.progressBar.Position(), total);
  EXPECT_EQ(controls_.addedCount.Text(), Local("已添加" + std::to_string(total) + "个"));
}

}  // namespace
}  // namespace marlowen::test
