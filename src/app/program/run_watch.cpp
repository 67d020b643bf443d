#include "app/program/run_watch.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>
#include <QWidget>
#include <algorithm>

#include "app/qt_backends/desktop_bus.h"
#include "app/qt_backends/local_text.h"
#include "crm/batch_state.h"
#include "crm/crm_texts.h"
#include "crm/run_progress.h"

namespace marlowen {

namespace {

// Often enough that the machine is held within a moment of the start; the poll copies a few
// numbers under the batch lock.
constexpr int kPollMilliseconds = 250;

}  // namespace

std::optional<RunEnding> DescribeRunEnd(const EndedRun& ended) {
  RunEnding ending;
  ending.rows = LocalToQString(RowTallyText(ended.tally));
  const RowTally& tally = ended.tally;
  switch (ended.end) {
    case RunEnd::kNone:
    case RunEnd::kReplaced: return std::nullopt;
    case RunEnd::kStopped: ending.how = QString::fromUtf8("已停止"); break;
    case RunEnd::kSessionLapsed: ending.how = QString::fromUtf8("登录已失效，请重新登录后继续添加"); break;
    case RunEnd::kUnreachable: ending.how = QString::fromUtf8("连接不上淘宝，已停止添加"); break;
    case RunEnd::kFinished:
      // Every row failed and none went through: the marketplace did not answer.
      ending.how = tally.added == 0 && tally.tagged == 0 && tally.failed > 0
                       ? QString::fromUtf8("处理完毕，但没有一行成功：淘宝可能连不上")
                       : QString::fromUtf8("处理完毕");
      break;
  }
  return ending;
}

RunWatch::RunWatch(CrmContext& crm, QWidget* window, SleepInhibitor& inhibitor,
                   std::optional<QDBusConnection> notifications)
    : crm_(crm), window_(window), inhibitor_(inhibitor), notifications_(std::move(notifications)) {
  connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
  timer_.start(kPollMilliseconds);
}

QString RunWatch::MaySleepText() { return QString::fromUtf8("无法阻止电脑休眠，运行中电脑可能会睡着"); }

QString RunWatch::NotShownText(const QString& how) { return how + QString::fromUtf8("（桌面通知不可用）"); }

void RunWatch::Poll() {
  const RunProgress progress = CurrentRunProgress(crm_);
  const bool running = progress.running;
  if (running && !running_) RunStarted();
  if (!running && running_) RunEnded();
  running_ = running;
  if (running && std::find(watched_.begin(), watched_.end(), progress.run) == watched_.end()) {
    watched_.push_back(progress.run);
  }
  // A run that another follows at once has ended although the watch never saw a gap.
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (running && *it == progress.run) {
      ++it;
      continue;
    }
    // The end is kept in the step that ends the run, so an ended run is found; one that the
    // batch no longer keeps is let go untold.
    const std::optional<EndedRun> ended = FindEndedRun(*crm_.batch, *it);
    it = watched_.erase(it);
    if (ended) TellEnded(*ended);
  }
  // The workers clear the line after every member they add; the warning comes back.
  TextControl& line = crm_.controls->statusLine;
  if (running_ && maySleep_ && line.Text().empty()) line.SetText(QStringToLocal(MaySleepText()));
}

void RunWatch::RunStarted() {
  maySleep_ = false;
  // What the desktop missed of an earlier run is old news once the seller starts another.
  if (!notShown_.empty()) crm_.controls->statusLine.ClearIf(notShown_);
  notShown_.clear();
  inhibitor_.Hold([this] {
    if (!running_) return;
    maySleep_ = true;
    crm_.controls->statusLine.SetText(QStringToLocal(MaySleepText()));
  });
}

void RunWatch::RunEnded() {
  inhibitor_.Release();
  TextControl& line = crm_.controls->statusLine;
  if (maySleep_ && line.Text() == QStringToLocal(MaySleepText())) line.SetText({});
  maySleep_ = false;
}

void RunWatch::TellEnded(const EndedRun& ended) {
  // The seller looking at the window has the run's own box.
  if (!window_ || window_->isActiveWindow()) return;
  const std::optional<RunEnding> ending = DescribeRunEnd(ended);
  if (!ending) return;
  QDBusMessage notify = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("marlowen"));
  notify << QStringLiteral("Marlowen") << 0u << QStringLiteral("marlowen") << ending->how << ending->rows
         << QStringList() << hints << -1;
  // Without a session bus that answered and is connected (off the window thread), none is
  // sent. The answer is not waited for: a desktop without a notification service answers
  // with an error, which the status line then tells.
  const std::optional<QDBusConnection> bus = notifications_ ? notifications_ : ConnectedSessionBus();
  if (!bus) {
    TellNotShown(ending->how);
  } else {
    auto* answer = new QDBusPendingCallWatcher(bus->asyncCall(notify), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, answer, how = ending->how] {
      if (answer->isError()) TellNotShown(how);
      answer->deleteLater();
    });
  }
  QApplication::alert(window_);
}

void RunWatch::TellNotShown(const QString& how) {
  if (running_) return;
  const std::string text = QStringToLocal(NotShownText(how));
  TextControl& line = crm_.controls->statusLine;
  if (line.ReplaceIf({}, text) || (!notShown_.empty() && line.ReplaceIf(notShown_, text))) notShown_ = text;
}

}  // namespace marlowen
