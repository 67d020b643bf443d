#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/message_pump.h"

namespace marlowen {
namespace {

using namespace std::chrono_literals;

auto After(std::chrono::milliseconds delay) { return SteadyClock::now() + delay; }

// A wait that should end by its event is given twice this; lasting this long is a hang.
constexpr auto kHangGuard = 60s;

// Sets `event` after `delay` on a thread of its own.
std::thread SetLater(WaitEvent& event, std::chrono::milliseconds delay) {
  return std::thread([&event, delay] {
    std::this_thread::sleep_for(delay);
    event.Set();
  });
}

TEST(WaitEvent, WaitEndsWhenSetOrAtTheDeadline) {
  WaitEvent event;
  auto start = SteadyClock::now();
  EXPECT_FALSE(event.WaitUntil(After(100ms)));
  EXPECT_GE(SteadyClock::now() - start, 100ms);

  std::thread setter = SetLater(event, 50ms);
  start = SteadyClock::now();
  EXPECT_TRUE(event.WaitUntil(After(2 * kHangGuard)));
  EXPECT_LT(SteadyClock::now() - start, kHangGuard);
  setter.join();
  EXPECT_TRUE(event.IsSet());
  // Once set it stays set.
  EXPECT_TRUE(event.WaitUntil(SteadyClock::now()));
}

TEST(WaitEvent, WakeHandlersRunOnceAndNotAfterRemoval) {
  WaitEvent event;
  int first = 0;
  int removed = 0;
  event.AddWakeHandler([&] { ++first; });
  const int id = event.AddWakeHandler([&] { ++removed; });
  event.RemoveWakeHandler(id);
  event.Set();
  event.Set();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(removed, 0);
  // Added after the event was set: runs at once.
  int late = 0;
  event.AddWakeHandler([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(TaskQueuePump, ProcessPendingRunsWhatWaitsInOrderAndNotWhatTheyPost) {
  TaskQueuePump pump;
  std::vector<int> ran;
  pump.Post([&] {
    ran.push_back(1);
    pump.Post([&] { ran.push_back(3); });
  });
  pump.Post([&] { ran.push_back(2); });
  pump.ProcessPending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  pump.ProcessPending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(WaitDispatching, WithoutAPumpIsAPlainWait) {
  SetThreadMessagePump(nullptr);
  ProcessPendingMessages();  // nothing to do, and no crash
  WaitEvent event;
  std::thread setter = SetLater(event, 50ms);
  const auto start = SteadyClock::now();
  EXPECT_TRUE(WaitDispatching(&event, After(2 * kHangGuard)));
  EXPECT_LT(SteadyClock::now() - start, kHangGuard);
  setter.join();

  const auto sleepStart = SteadyClock::now();
  EXPECT_FALSE(WaitDispatching(nullptr, After(80ms)));
  EXPECT_GE(SteadyClock::now() - sleepStart, 80ms);
}

TEST(WaitDispatching, APumpDispatchesPostedTasksUntilTheEventOrTheDeadline) {
  TaskQueuePump pump;
  SetThreadMessagePump(&pump);
  EXPECT_EQ(ThreadMessagePump(), &pump);

  // Tasks posted from another thread run on this one, as they arrive.
  const auto caller = std::this_thread::get_id();
  std::atomic<int> ranHere{0};
  WaitEvent event;
  std::thread poster([&] {
    for (int i = 0; i < 5; ++i) {
      pump.Post([&] { ranHere += std::this_thread::get_id() == caller; });
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(50ms);
    event.Set();
  });
  auto start = SteadyClock::now();
  EXPECT_TRUE(WaitDispatching(&event, After(2 * kHangGuard)));
  EXPECT_LT(SteadyClock::now() - start, kHangGuard);
  poster.join();
  EXPECT_EQ(ranHere, 5);

  // No event: the deadline ends it, and tasks do not end it early.
  std::thread early([&] {
    std::this_thread::sleep_for(20ms);
    pump.Post([] {});
  });
  start = SteadyClock::now();
  EXPECT_FALSE(WaitDispatching(nullptr, After(150ms)));
  EXPECT_GE(SteadyClock::now() - start, 150ms);
  early.join();
  SetThreadMessagePump(nullptr);
}

// A task that waits in turn ends only its own wait; the outer one goes on to its event.
TEST(WaitDispatching, NestedWaitsEndEachTheirOwn) {
  TaskQueuePump pump;
  SetThreadMessagePump(&pump);
  WaitEvent outer;
  WaitEvent inner;
  WaitEvent innerEnded;
  bool innerSeen = false;
  bool outerSetWhenInnerEnded = true;
  pump.Post([&] {
    innerSeen = WaitDispatching(&inner, After(2 * kHangGuard));
    outerSetWhenInnerEnded = outer.IsSet();
    innerEnded.Set();
  });
  // The outer event comes only once the inner wait is over, or after the hang guard: an
  // inner wait that held on until the outer event would see it set.
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    inner.Set();
    innerEnded.WaitUntil(After(kHangGuard));
    outer.Set();
  });
  EXPECT_TRUE(WaitDispatching(&outer, After(2 * kHangGuard)));
  setter.join();
  SetThreadMessagePump(nullptr);
  EXPECT_TRUE(innerSeen);
  EXPECT_FALSE(outerSetWhenInnerEnded);
}

// Pumps are per thread: installing one here leaves other threads without.
TEST(SetThreadMessagePump, BelongsToTheCallingThreadOnly) {
  TaskQueuePump pump;
  SetThreadMessagePump(&pump);
  MessagePump* seenElsewhere = &pump;
  std::thread([&] { seenElsewhere = ThreadMessagePump(); }).join();
  EXPECT_EQ(seenElsewhere, nullptr);
  SetThreadMessagePump(nullptr);
}

}  // namespace
}  // namespace marlowen
