#pragma once

#include <functional>

namespace marlowen {

// Keeps the machine awake while a run goes: a run of thousands of rows takes hours at the
// deliberate pacing, and a laptop left alone would otherwise go to sleep in the middle.
//
// On Linux the back end asks logind for a "sleep:idle" inhibitor (app/qt_backends/logind_sleep_inhibitor.h).
// The Windows counterpart is SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED)
// from the window thread when the run starts, which keeps the system from idling into sleep
// until the same thread calls SetThreadExecutionState(ES_CONTINUOUS) when it ends; a result
// of 0 is the refusal. Neither keeps the screen on, and a sleep the seller asks for (the lid,
// the power button) still happens.
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;

  // Asks the system not to sleep when idle, from now until Release(). When it cannot be
  // asked or says no, `refused` runs on the window thread; the caller goes on either way.
  virtual void Hold(std::function<void()> refused) = 0;
  // Lets the machine sleep again; also drops a hold whose answer has not come yet.
  virtual void Release() = 0;
};

}  // namespace marlowen
