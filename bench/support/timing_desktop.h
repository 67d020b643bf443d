#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/desktop.h"

namespace marlowen::bench {

using Clock = std::chrono::steady_clock;

// This process's user and system CPU time so far.
double CpuSeconds();

// Answers every box with OK and notes when a run began ("成功获取权限") and ended
// ("处理完毕"), with the CPU used by then; nothing else reaches a desktop.
class TimingDesktop final : public HeadlessDesktop {
 public:
  int ShowMessageBox(WindowHandle owner, const std::string& localText, const std::string& title,
                     unsigned type) override;

  // Blocks until "处理完毕"; for callers whose boxes come from other threads only.
  void WaitForEnd();
  // For callers that must keep their own event loop turning meanwhile.
  bool Done();
  double RunSeconds() const { return std::chrono::duration<double>(ended - started).count(); }

  Clock::time_point started, ended;
  double cpuAtStart = 0, cpuAtEnd = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

}  // namespace marlowen::bench
