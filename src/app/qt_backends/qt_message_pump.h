#pragma once

#include "platform/message_pump.h"

namespace marlowen {

// The window thread's pump: Qt's event loop. Waiting runs a nested loop, so the window
// keeps painting and other commands can run while a handler waits.
class QtMessagePump final : public MessagePump {
 public:
  void ProcessPending() override;
  void DispatchUntil(const WaitEvent* event, SteadyClock::time_point deadline) override;
};

}  // namespace marlowen
