/*
 * Times a run by the two message boxes that frame it: ShowMessageBox stamps wall and CPU time at
 * each, and WaitForEnd and Done learn of the end under the same mutex.
 */
#include "support/timing_desktop.h"

#include <sys/resource.h>

#include "text/code_page.h"

namespace marlowen::bench {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int TimingDesktop::ShowMessageBox(WindowHandle, const std::string& localText, const std::string&, unsigned) {
  const std::string text = LocalToUtf8(localText);
  std::lock_guard lock(mutex_);
  if (text == "成功获取权限") {
    started = Clock::now();
    cpuAtStart = CpuSeconds();
  } else if (text == "处理完毕") {
    ended = Clock::now();
    cpuAtEnd = CpuSeconds();
    // Set after both end figures, so whoever sees it true reads finished values; nothing resets
    // it, so one object times one run.
    done_ = true;
    changed_.notify_all();
  }
  return box::kButtonOk;
}

void TimingDesktop::WaitForEnd() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_; });
}

bool TimingDesktop::Done() {
  std::lock_guard lock(mutex_);
  return done_;
}

}  // namespace marlowen::bench
