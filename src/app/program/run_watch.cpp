#include "app/program/run_watch.h"

#include <QApplication>
#include <QDBusMessage>
#include <QVariantMap>
#include <QWidget>

#include "app/qt_backends/desktop_bus.h"
#include "app/qt_backends/local_text.h"
#include "crm/batch_state.h"
#include "crm/crm_texts.h"

namespace marlowen {

namespace {

// Often enough that the machine is held within a moment of the start; the poll copies a few
// numbers under the batch lock.
constexpr int kPollMilliseconds = 250;

}  // namespace

RunEnding DescribeRunEnd(const CrmContext& crm) {
  RunEnd end = RunEnd::kNone;
  {
    std::lock_guard lock(crm.batch->lock);
    if (crm.batch->run) end = crm.batch->run->end;
  }
  RunEnding ending;
  const ListControl& list = crm.controls->超级列表框1;
  const CrmTexts& texts = Texts();
  for (int row = 0; row < list.RowCount(); ++row) {
    const std::string add = list.CellText(row, 2);
    const std::string tag = list.CellText(row, 3);
    ending.added += add == texts.added;
    ending.tagged += tag == texts.tagged;
    ending.failed += add == texts.addFailed || tag == texts.tagFailed;
  }
  switch (end) {
    case RunEnd::kStopped:
    case RunEnd::kReplaced: ending.how = QString::fromUtf8("已停止"); break;
    case RunEnd::kSessionLapsed: ending.how = QString::fromUtf8("登录已失效，请重新登录后继续添加"); break;
    case RunEnd::kUnreachable: ending.how = QString::fromUtf8("连接不上淘宝，已停止添加"); break;
    case RunEnd::kFinished:
    case RunEnd::kNone:
      // Every row failed and none went through: the marketplace did not answer.
      ending.how = ending.added == 0 && ending.tagged == 0 && ending.failed > 0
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

void RunWatch::Poll() {
  const bool running = CurrentRunProgress(crm_).running;
  if (running && !running_) RunStarted();
  if (!running && running_) RunEnded();
  running_ = running;
  // The workers clear the line after every member they add; the warning comes back.
  TextControl& line = crm_.controls->透明标签3;
  if (running_ && maySleep_ && line.Text().empty()) line.SetText(QStringToLocal(MaySleepText()));
}

void RunWatch::RunStarted() {
  maySleep_ = false;
  inhibitor_.Hold([this] {
    if (!running_) return;
    maySleep_ = true;
    crm_.controls->透明标签3.SetText(QStringToLocal(MaySleepText()));
  });
}

void RunWatch::RunEnded() {
  inhibitor_.Release();
  TextControl& line = crm_.controls->透明标签3;
  if (maySleep_ && line.Text() == QStringToLocal(MaySleepText())) line.SetText({});
  maySleep_ = false;
  // The seller looking at the window has the run's own box.
  if (!window_ || window_->isActiveWindow()) return;
  const RunEnding ending = DescribeRunEnd(crm_);
  QDBusMessage notify = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  const QString body = QString::fromUtf8("已添加%1个，标签成功%2个，失败%3个")
                           .arg(ending.added)
                           .arg(ending.tagged)
                           .arg(ending.failed);
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("marlowen"));
  notify << QStringLiteral("Marlowen") << 0u << QStringLiteral("marlowen") << ending.how << body << QStringList()
         << hints << -1;
  // Sent without waiting: a desktop without a notification service just does not show it.
  // Without a session bus that answered and is connected (off the window thread), none is
  // sent.
  if (const std::optional<QDBusConnection> bus = notifications_ ? notifications_ : ConnectedSessionBus()) {
    bus->send(notify);
  }
  QApplication::alert(window_);
}

}  // namespace marlowen
