#include "app/qt_backends/logind_sleep_inhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include "app/qt_backends/desktop_bus.h"

namespace marlowen {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";
// logind answers at once; one that does not within this is taken as absent.
constexpr int kAnswerMilliseconds = 5000;

}  // namespace

LogindSleepInhibitor::LogindSleepInhibitor() = default;

LogindSleepInhibitor::LogindSleepInhibitor(QDBusConnection bus) : bus_(std::move(bus)) {}

LogindSleepInhibitor::~LogindSleepInhibitor() { CloseHeld(); }

void LogindSleepInhibitor::Hold(std::function<void()> refused) {
  CloseHeld();
  const unsigned request = ++request_;
  refusal_.clear();
  const auto refuse = [this, refused](const QString& why) {
    refusal_ = why;
    if (refused) refused();
  };
  const std::optional<QDBusConnection> bus = bus_ ? bus_ : ConnectedSystemBus();
  if (!bus || !bus->isConnected()) {
    // Told on the window thread's next turn, as an answer from the bus would be.
    QMetaObject::invokeMethod(
        this,
        [this, request, refuse, why = bus ? bus->lastError().message() : QStringLiteral("no system bus")] {
          if (request == request_) refuse(why);
        },
        Qt::QueuedConnection);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep:idle") << QStringLiteral("Marlowen")
       << QString::fromUtf8("正在给买家加标签，运行结束前不让电脑休眠") << QStringLiteral("block");
  auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call, kAnswerMilliseconds), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request, refuse](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
    // Released or held again meanwhile: this answer is no longer wanted.
    if (request != request_) return;
    if (reply.isError()) return refuse(reply.error().message());
    // The reply's descriptor closes with the reply; ours stays open until the release.
    held_ = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (held_ < 0) refuse(QStringLiteral("no descriptor"));
  });
}

void LogindSleepInhibitor::Release() {
  ++request_;
  CloseHeld();
}

void LogindSleepInhibitor::CloseHeld() {
  if (held_ >= 0) ::close(held_);
  held_ = -1;
}

}  // namespace marlowen
