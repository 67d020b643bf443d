/*
 * Turns a relative delay into a deadline that the message pump waits out.
 */
#include "web/pumping_delay.h"

#include "platform/message_pump.h"

namespace marlowen {

void PumpingDelay(std::int64_t microseconds) {
  if (microseconds <= 0) return;
  WaitDispatching(nullptr, SteadyClock::now() + std::chrono::microseconds(microseconds));
}

}  // namespace marlowen
