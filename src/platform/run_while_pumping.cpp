#include "platform/run_while_pumping.h"

#include <memory>
#include <system_error>
#include <thread>

namespace marlowen {

bool StartThread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

PumpedWork RunWhilePumping(std::function<void(const std::function<void()>& done)> work,
                           SteadyClock::time_point until, const WorkStarter& start) {
  // Shared with the thread, which may set it after the wait has given up.
  auto finished = std::make_shared<WaitEvent>();
  const bool started = start([finished, work = std::move(work)] {
    work([&finished] { finished->Set(); });
    finished->Set();
  });
  if (!started) return PumpedWork::kNoThread;
  return WaitDispatching(finished.get(), until) ? PumpedWork::kDone : PumpedWork::kLate;
}

void RunOffThisThread(const std::function<void()>& work) {
  // The work ends on its own; the deadline only has to lie beyond any of it.
  constexpr auto kNoDeadline = std::chrono::hours(24 * 365);
  if (RunWhilePumping([work](const auto&) { work(); }, SteadyClock::now() + kNoDeadline) == PumpedWork::kNoThread) {
    work();
  }
}

}  // namespace marlowen
