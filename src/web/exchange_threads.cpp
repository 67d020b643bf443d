#include "web/exchange_threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace marlowen {

namespace {

// How long a thread without an exchange stays for the next one.
constexpr std::chrono::milliseconds IdleLifetime{500};

class ExchangeThreads {
 public:
  bool Run(std::function<void()> exchange) {
    std::unique_lock lock(mutex_);
    waiting_.push_back(std::move(exchange));
    if (idle_ >= waiting_.size()) {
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
      return false;
    }
  }

 private:
  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (waiting_.empty()) {
        ++idle_;
        const bool gotWork = changed_.wait_for(lock, IdleLifetime, [this] { return !waiting_.empty(); });
        --idle_;
        if (!gotWork) return;
      }
      std::function<void()> exchange = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      exchange();
      exchange = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> waiting_;
  std::size_t idle_ = 0;
};

}  // namespace

bool RunOnExchangeThread(std::function<void()> exchange) {
  // Never destroyed: idle threads may still be waiting on it while the process ends.
  static ExchangeThreads* threads = new ExchangeThreads();
  return threads->Run(std::move(exchange));
}

}  // namespace marlowen
