#pragma once

// What a benchmark of the window watches: how long the window thread went without turning
// its event loop, and the process's resident memory.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace marlowen::bench {

// Peak resident memory since the last reset, in MiB.
inline double PeakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
inline double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
inline void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// How long the window thread went without turning its event loop: what the seller feels
// as a window that does not answer. Seen by a timer that asks to fire every millisecond.
// Beside each gap's wall time, the CPU time the thread spent in it: on a busy machine a
// gap may also be time the thread waited for a core.
class GapWatch {
 public:
  GapWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    since_.start();
    cpuAt_ = ThreadCpuNs();
    timer_.start(1);
  }
  double LongestMs() const { return static_cast<double>(longestNs_) / 1e6; }
  double LongestCpuMs() const { return static_cast<double>(longestCpuNs_) / 1e6; }
  int Over(double ms) const {
    int n = 0;
    for (const qint64 gap : gaps_) n += static_cast<double>(gap) / 1e6 > ms;
    return n;
  }

 private:
  static qint64 ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  }
  void Tick() {
    const qint64 gap = since_.nsecsElapsed();
    const qint64 cpu = ThreadCpuNs();
    since_.start();
    longestNs_ = std::max(longestNs_, gap);
    longestCpuNs_ = std::max(longestCpuNs_, cpu - cpuAt_);
    cpuAt_ = cpu;
    if (gap > 20'000'000) gaps_.push_back(gap);  // only the long ones are of interest
  }

  QTimer timer_;
  QElapsedTimer since_;
  qint64 cpuAt_ = 0;
  qint64 longestNs_ = 0;
  qint64 longestCpuNs_ = 0;
  std::vector<qint64> gaps_;
};

}  // namespace marlowen::bench
