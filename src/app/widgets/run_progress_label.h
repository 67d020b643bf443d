#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

class QTimer;

namespace marlowen {

// How far the current run is, as the window polls it.
struct RunFigures {
  bool running = false;
  int rowsInRun = 0;
  int rowsDone = 0;
  // The dispatcher starts at most one worker per pass, so a row never takes less than
  // that on average.
  std::int64_t passMicroseconds = 400000;
  // Every slot is kept by a worker stopped at a full tag: no time can be told.
  bool tagFull = false;
  // A worker waits out a back-off answer for this long yet.
  double backOffSeconds = 0;
  QString tagName = {};  // the tag the run puts its rows in; empty when none is known
};

// Seconds the rest of the run will take about: the rows left at the pace seen so far, and
// never faster than one row per pass, after the back-off still to wait. Negative when
// nothing can be said yet.
double EstimateSecondsLeft(const RunFigures& figures, double secondsSinceStart);

// The seller's line for it without the tag, e.g. "已处理 12/100 行，约剩 3 分钟", "已处理
// 12/100 行，暂停中，约剩 2 分钟" during a back-off, "已处理 7/12 行，标签已满" while a full tag
// holds every slot; empty while no run goes.
QString RunProgressText(const RunFigures& figures, double secondsSinceStart);
// The same line after the run's tag, "VIP会员：已处理 18/20 行", in at most `width` pixels of
// `metrics`: a tag name too long for it is shortened in the middle, the figures never.
QString RunProgressLine(const RunFigures& figures, double secondsSinceStart, const QFontMetrics& metrics,
                        int width);

// A label of its own in the tab headers' strip, between the tabs and "视频教程", so it
// covers none of the work page's status lines and shows on both pages.
class RunProgressLabel : public QLabel {
 public:
  using Source = std::function<RunFigures()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  RunProgressLabel(QWidget* clientArea, Source source, int pollMilliseconds = 500);
  // Time as the label reads it (tests).
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  // Reads the run's figures once and shows them.
  void Refresh();

 private:
  Source source_;
  Clock clock_;
  QTimer* timer_ = nullptr;
  bool wasRunning_ = false;
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace marlowen
