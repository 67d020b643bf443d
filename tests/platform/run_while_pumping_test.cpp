#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/run_while_pumping.h"

namespace marlowen {
namespace {

using namespace std::chrono_literals;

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
        release->WaitUntil(SteadyClock::now() + 10s);
      },
      SteadyClock::now() + 10s);
  EXPECT_EQ(work, PumpedWork::kDone);
  EXPECT_LT(SteadyClock::now() - start, 5s);
  EXPECT_EQ(result->load(), 42);
  EXPECT_TRUE(dispatched);
  release->Set();
}

// A work past the deadline is left to finish on its own, with the state it shares.
TEST_F(RunWhilePumpingTest, AWorkPastTheDeadlineIsLateAndFinishesOnItsOwn) {
  auto finished = std::make_shared<WaitEvent>();
  const auto start = SteadyClock::now();
  const PumpedWork work = RunWhilePumping(
      [finished](const std::function<void()>&) {
        std::this_thread::sleep_for(300ms);
        finished->Set();
      },
      SteadyClock::now() + 50ms);
  EXPECT_EQ(work, PumpedWork::kLate);
  EXPECT_GE(SteadyClock::now() - start, 50ms);
  EXPECT_TRUE(finished->WaitUntil(SteadyClock::now() + 10s));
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
