/*
 * Lets a thread wait for an event while the work posted to it keeps running. WaitDispatching hands
 * the wait to the calling thread's pump when one is installed, and otherwise blocks on the event
 * or sleeps. TaskQueuePump registers a wake handler on the event, so Set() ends its loop through
 * the pump's own condition variable. Set() runs handlers under the event's lock and they take the
 * pump's, so code holding the pump's lock must not call into the event.
 */
#include "platform/message_pump.h"

#include <thread>

namespace marlowen {

namespace {
thread_local MessagePump* threadPump = nullptr;
}

void WaitEvent::Set() {
  std::lock_guard lock(mutex_);
  if (set_) return;
  set_ = true;
  for (auto& [id, handler] : handlers_) handler();
  changed_.notify_all();
}

bool WaitEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool WaitEvent::WaitUntil(SteadyClock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return set_; });
}

int WaitEvent::AddWakeHandler(std::function<void()> handler) const {
  std::lock_guard lock(mutex_);
  const int id = nextHandlerId_++;
  // Set() returns early once the flag is up, so a handler added after that would otherwise never
  // run.
  if (set_) handler();
  handlers_.emplace_back(id, std::move(handler));
  return id;
}

void WaitEvent::RemoveWakeHandler(int id) const {
  std::lock_guard lock(mutex_);
  std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

void SetThreadMessagePump(MessagePump* pump) { threadPump = pump; }

MessagePump* ThreadMessagePump() { return threadPump; }

void ProcessPendingMessages() {
  if (threadPump != nullptr) threadPump->ProcessPending();
}

bool WaitDispatching(const WaitEvent* event, SteadyClock::time_point deadline) {
  if (threadPump != nullptr) {
    threadPump->DispatchUntil(event, deadline);
    return event != nullptr && event->IsSet();
  }
  if (event != nullptr) return event->WaitUntil(deadline);
  std::this_thread::sleep_until(deadline);
  return false;
}

void TaskQueuePump::Post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  changed_.notify_all();
}

bool TaskQueuePump::RunOne() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.erase(tasks_.begin());
  }
  // Runs with the mutex released, so the task may itself call Post or wait on this pump.
  task();
  return true;
}

void TaskQueuePump::ProcessPending() {
  std::size_t waiting = 0;
  {
    std::lock_guard lock(mutex_);
    waiting = tasks_.size();
  }
  // Tasks posted by the tasks themselves wait for the next pass, as posted messages do.
  for (std::size_t i = 0; i < waiting && RunOne(); ++i) {
  }
}

void TaskQueuePump::DispatchUntil(const WaitEvent* event, SteadyClock::time_point deadline) {
  // Per call, so that a task which waits in turn ends only its own wait.
  bool woken = false;
  int handler = -1;
  if (event != nullptr) {
    handler = event->AddWakeHandler([this, &woken] {
      std::lock_guard lock(mutex_);
      woken = true;
      changed_.notify_all();
    });
  }
  for (;;) {
    ProcessPending();
    // Held from the check into the wait, so a task or wake arriving in between cannot be missed.
    std::unique_lock lock(mutex_);
    if (woken || SteadyClock::now() >= deadline) break;
    changed_.wait_until(lock, deadline, [&] { return woken || !tasks_.empty(); });
    if (woken || SteadyClock::now() >= deadline) break;
  }
  // The loop's lock is already released here; keeping it could deadlock with a Set() that holds
  // the event's lock and wants this one.
  if (event != nullptr) event->RemoveWakeHandler(handler);
}

}  // namespace marlowen
