#pragma once

// Work for a thread of its own while the calling thread keeps dispatching its messages, so
// a window that waits for a fetch or a request keeps answering the seller.

#include <functional>

#include "platform/message_pump.h"

namespace marlowen {

enum class PumpedWork {
  kDone,      // the work said it was done before the deadline
  kLate,      // the deadline passed first; the work may still be running
  kNoThread,  // no thread could be had, and nothing ran
};

// Runs `work` on a thread of its own; false when no thread could be had.
using WorkStarter = std::function<bool(std::function<void()> work)>;
bool StartThread(std::function<void()> work);

// Starts `work` through `start` and waits, dispatching the calling thread's messages, until
// the work is done or `until` passes. The work is done when it calls the function it is
// handed (as soon as its result is ready) or, at the latest, when it returns. What it
// produces belongs in state it shares (a shared_ptr it holds), never on the caller's
// stack: a late work outlives the wait.
PumpedWork RunWhilePumping(std::function<void(const std::function<void()>& done)> work,
                           SteadyClock::time_point until, const WorkStarter& start = StartThread);

// Runs `work` on a thread of its own and waits for it however long it takes, dispatching the
// calling thread's messages meanwhile; with no thread to be had, runs it here. For work that
// always ends but may take long (a big file, a big page). The work holds all it uses:
// nothing on the caller's stack is left to it.
void RunOffThisThread(const std::function<void()>& work);

}  // namespace marlowen
