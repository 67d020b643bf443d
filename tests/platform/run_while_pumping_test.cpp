#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/run_while_pumping.h"

namespace marlowen {
namespace {

using namespace std::chrono_literals;

// A wait that should end on its own is given twice this; lasting this long is a hang.
constexpr auto kHangGuard = 60s;

// The waiting thread's own pump, as a window thread has one.
class RunWhilePumpingTest : public ::testing::Test {
 protected:
  void SetUp() override { SetThreadMessagePump(&pump_); }
  void TearDown() override { SetThreadMessagePump(nullptr); }
  TaskQueuePump pump_;
};

// The wait ends when the work says its result is ready, not when its thread is through;
// meanwhile the caller's messages are dispatched.
TEST_F(RunWhilePumpingTest, EndsWhenTheWorkIsDoneAndDispatchesMeanwhile) {
  auto release = std::make_shared<WaitEvent>();
  auto result = std::make_shared<std::atomic<int>>(0);
  bool dispatched = false;
  pump_.Post([&] { dispatched = true; });
  const auto start = SteadyClock::now();
  const PumpedWork work = RunWhilePumping(
      [release, result](const std::function<void()>& done) {
        result->store(42);
        done();
        release->WaitUntil(SteadyClock::now() + 2 * kHangGuard);
      },
      SteadyClock::now() + 2 * kHangGuard);
  EXPECT_EQ(work, PumpedWork::kDone);
  EXPECT_LT(SteadyClock::now() - start, kHangGuard);
  EXPECT_EQ(result->load(), 42);
  EXPECT_TRUE(dispatched);
  release->Set();
}

// A work past the deadline is left to finish on its own, with the state it shares.
TEST_F(RunWhilePumpingTest, AWorkPastTheDeadlineIsLateAndFinishesOnItsOwn) {
  // The work goes on only once the wait has given up on it.
  auto givenUp = std::make_shared<WaitEvent>();
  auto finished = std::make_shared<WaitEvent>();
  const auto start = SteadyClock::now();
  const PumpedWork work = RunWhilePumping(
      [givenUp, finished](const std::function<void()>&) {
        givenUp->WaitUntil(SteadyClock::now() + kHangGuard);
        finished->Set();
      },
      SteadyClock::now() + 50ms);
  givenUp->Set();
  EXPECT_EQ(work, PumpedWork::kLate);
  EXPECT_GE(SteadyClock::now() - start, 50ms);
  EXPECT_TRUE(finished->WaitUntil(SteadyClock::now() + kHangGuard));
}

TEST_F(RunWhilePumpingTest, WithoutAThreadNothingRuns) {
  bool ran = false;
  const PumpedWork work = RunWhilePumping([&ran](const std::function<void()>&) { ran = true; },
                                          SteadyClock::now() + 10s,
                                          [](std::function<void()>) { return false; });
  EXPECT_EQ(work, PumpedWork::kNoThread);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace marlowen
