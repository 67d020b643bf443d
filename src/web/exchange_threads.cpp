#include "web/exchange_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace marlowen {

namespace {

using Clock = std::chrono::steady_clock;

// How long a thread without an exchange stays for the next one.
constexpr std::chrono::milliseconds IdleLifetime{500};

// Waking a thread that sleeps costs some 50 microseconds on these machines (its processor
// has gone idle and must be woken first), a quarter of a loopback exchange. A caller that
// is awake comes back with its next request within microseconds of its answer, so a thread
// whose exchange has ended first watches the queue this long before it sleeps.
constexpr std::chrono::microseconds WatchForNextExchange{200};

// Watching keeps a processor busy, which only pays while most of them are free: with more
// exchanges than this at once, threads go straight to sleep.
std::size_t FewExchanges() {
  static const std::size_t few = std::max(1u, std::thread::hardware_concurrency() / 4);
  return few;
}

// Set on a thread while its exchange has answered and is letting go of its connection.
thread_local bool exchangeThread = false;
thread_local bool answeredHere = false;

class ExchangeThreads {
 public:
  bool Run(std::function<void()> exchange) {
    std::unique_lock lock(mutex_);
    waiting_.push_back(std::move(exchange));
    ++running_;
    anyWaiting_.store(true, std::memory_order_release);
    // Watching threads and those that have answered look at the queue before they sleep.
    if (watching_ + answered_ >= waiting_.size()) return true;
    if (idle_ + watching_ + answered_ >= waiting_.size()) {
      // Told after the lock is let go, so the woken thread does not block on it at once.
      lock.unlock();
      changed_.notify_one();
      return true;
    }
    try {
      std::thread([this] { Serve(); }).detach();
      return true;
    } catch (const std::system_error&) {
      waiting_.pop_back();
      --running_;
      anyWaiting_.store(!waiting_.empty(), std::memory_order_release);
      return false;
    }
  }

  void Answered() {
    if (!exchangeThread || answeredHere) return;
    std::lock_guard lock(mutex_);
    answeredHere = true;
    ++answered_;
  }

 private:
  void Serve() {
    exchangeThread = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (waiting_.empty() && running_ <= FewExchanges() && watching_ < FewExchanges()) {
        ++watching_;
        lock.unlock();
        WatchQueue();
        lock.lock();
        --watching_;
      }
      if (waiting_.empty()) {
        ++idle_;
        const bool gotWork = changed_.wait_for(lock, IdleLifetime, [this] { return !waiting_.empty(); });
        --idle_;
        if (!gotWork) return;
      }
      std::function<void()> exchange = std::move(waiting_.front());
      waiting_.pop_front();
      anyWaiting_.store(!waiting_.empty(), std::memory_order_release);
      lock.unlock();
      exchange();
      exchange = nullptr;
      lock.lock();
      --running_;
      if (answeredHere) --answered_;
      answeredHere = false;
    }
  }

  void WatchQueue() const {
    const auto until = Clock::now() + WatchForNextExchange;
    // Yielding, so a thread that has work on this processor is not held up.
    while (!anyWaiting_.load(std::memory_order_acquire) && Clock::now() < until) std::this_thread::yield();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> waiting_;
  std::size_t running_ = 0;  // exchanges waiting or under way
  std::size_t idle_ = 0;
  std::size_t watching_ = 0;
  std::size_t answered_ = 0;
  // Mirrors !waiting_.empty() for watching threads, which do not take the lock.
  std::atomic<bool> anyWaiting_{false};
};

ExchangeThreads& Threads() {
  // Never destroyed: idle threads may still be waiting on it while the process ends.
  static ExchangeThreads* threads = new ExchangeThreads();
  return *threads;
}

}  // namespace

bool RunOnExchangeThread(std::function<void()> exchange) { return Threads().Run(std::move(exchange)); }

void ExchangeAnswered() { Threads().Answered(); }

}  // namespace marlowen
