#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace marlowen {

using SteadyClock = std::chrono::steady_clock;

// A one-shot signal that one thread sets and another awaits. The awaiting thread may be
// running a message pump, so setting the event also runs the wake handlers that pumps
// register to end their loops.
class WaitEvent {
 public:
  void Set();
  bool IsSet() const;
  // Blocks without dispatching anything; true when the event was set before the deadline.
  bool WaitUntil(SteadyClock::time_point deadline) const;

  // The handler runs on the setting thread while the event's own lock is held, so it must
  // only post or notify, never block. It runs at once when the event is already set.
  // After RemoveWakeHandler returns, the handler is neither running nor will it run.
  int AddWakeHandler(std::function<void()> handler) const;
  void RemoveWakeHandler(int id) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
  mutable int nextHandlerId_ = 0;
  mutable std::vector<std::pair<int, std::function<void()>>> handlers_;
};

// The message pump of one thread. The window thread gets the application's; threads
// without a window have none, and waiting on them is a plain timed wait.
class MessagePump {
 public:
  virtual ~MessagePump() = default;
  // Dispatches the messages that are already waiting, without blocking.
  virtual void ProcessPending() = 0;
  // Dispatches messages as they arrive until `event` (may be null) is set or the
  // deadline passes.
  virtual void DispatchUntil(const WaitEvent* event, SteadyClock::time_point deadline) = 0;
};

// Installs `pump` for the calling thread; nullptr removes it. The pump must outlive its
// installation.
void SetThreadMessagePump(MessagePump* pump);
MessagePump* ThreadMessagePump();

// Lets the calling thread's pending messages be processed once; nothing to do on a
// thread without a pump, and cheap enough to call once per byte.
void ProcessPendingMessages();

// Waits until `event` (may be null) is set or `deadline` passes, dispatching the calling
// thread's messages meanwhile. Returns whether the event was set.
bool WaitDispatching(const WaitEvent* event, SteadyClock::time_point deadline);

// A pump for a thread that has no window but still takes work posted from other threads:
// what it dispatches are the posted tasks, in order.
class TaskQueuePump final : public MessagePump {
 public:
  void Post(std::function<void()> task);
  void ProcessPending() override;
  void DispatchUntil(const WaitEvent* event, SteadyClock::time_point deadline) override;

 private:
  bool RunOne();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::function<void()>> tasks_;
};

}  // namespace marlowen
