#include "app/widgets/run_progress_label.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace marlowen {

namespace {

QString TimeLeft(double seconds) {
  const auto whole = static_cast<long long>(std::ceil(seconds));
  if (whole < 60) return QString::fromUtf8("约剩 %1 秒").arg(std::max(whole, 1LL));
  const long long minutes = (whole + 59) / 60;
  if (minutes < 60) return QString::fromUtf8("约剩 %1 分钟").arg(minutes);
  return QString::fromUtf8("约剩 %1 小时 %2 分钟").arg(minutes / 60).arg(minutes % 60);
}

}  // namespace

double EstimateSecondsLeft(const RunFigures& figures, double secondsSinceStart) {
  const int left = figures.rowsInRun - figures.rowsDone;
  if (left <= 0) return 0;
  const double pass = static_cast<double>(figures.passMicroseconds) / 1e6;
  // Before the first row is done the only pace known is the dispatcher's.
  double perRow = pass;
  if (figures.rowsDone > 0 && secondsSinceStart > 0) perRow = std::max(pass, secondsSinceStart / figures.rowsDone);
  if (perRow <= 0) return -1;
  return std::max(figures.backOffSeconds, 0.0) + perRow * left;
}

QString RunProgressText(const RunFigures& figures, double secondsSinceStart) {
  if (!figures.running || figures.rowsInRun <= 0) return {};
  QString text = QString::fromUtf8("已处理 %1/%2 行").arg(figures.rowsDone).arg(figures.rowsInRun);
  // Nothing moves until the seller acts, so no time is promised.
  if (figures.tagFull) return text + QString::fromUtf8("，标签已满");
  if (figures.backOffSeconds > 0) text += QString::fromUtf8("，暂停中");
  const double left = EstimateSecondsLeft(figures, secondsSinceStart);
  if (left > 0) text += QString::fromUtf8("，") + TimeLeft(left);
  return text;
}

QString RunProgressLine(const RunFigures& figures, double secondsSinceStart, const QFontMetrics& metrics,
                        int width) {
  const QString progress = RunProgressText(figures, secondsSinceStart);
  QString line = progress;
  if (!progress.isEmpty() && !figures.tagName.isEmpty()) {
    const QString separator = QString::fromUtf8("：");
    const int room = width - metrics.horizontalAdvance(progress + separator);
    line = metrics.elidedText(figures.tagName, Qt::ElideMiddle, std::max(room, 0)) + separator + progress;
  }
  // Figures too long for the room lose their end rather than run under "视频教程".
  return metrics.elidedText(line, Qt::ElideRight, width);
}

RunProgressLabel::RunProgressLabel(QWidget* clientArea, Source source, int pollMilliseconds)
    : QLabel(clientArea), source_(std::move(source)), clock_([] { return std::chrono::steady_clock::now(); }) {
  setObjectName(QStringLiteral("runProgress"));
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The strip between the tabs ("登录", "添加") and "视频教程" at 418.
  setGeometry(110, -1, 304, 20);
  raise();
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &RunProgressLabel::Refresh);
  timer_->start(pollMilliseconds);
}

void RunProgressLabel::Refresh() {
  const RunFigures figures = source_ ? source_() : RunFigures{};
  const auto now = clock_();
  // Every run's pace is its own.
  if (figures.running && !wasRunning_) start_ = now;
  wasRunning_ = figures.running;
  const std::chrono::duration<double> since = now - start_;
  const QString line = RunProgressLine(figures, since.count(), fontMetrics(), contentsRect().width());
  setText(line);
  // A shortened line is read whole on the pointer.
  const QString progress = RunProgressText(figures, since.count());
  const QString whole =
      figures.tagName.isEmpty() || progress.isEmpty() ? progress : figures.tagName + QString::fromUtf8("：") + progress;
  setToolTip(whole != line ? whole : QString());
}

}  // namespace marlowen
