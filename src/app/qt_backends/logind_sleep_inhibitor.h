#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "platform/sleep_inhibitor.h"

namespace marlowen {

// logind's "sleep:idle" inhibitor over the system bus: Manager.Inhibit hands back a file
// descriptor, and the machine may not idle into sleep while it is open. The call goes out
// without waiting for its answer, so a slow or missing logind never holds the window.
class LogindSleepInhibitor final : public QObject, public SleepInhibitor {
 public:
  // The system bus as connected off the window thread (ConnectDesktopBuses): a hold while
  // it is not up is refused.
  LogindSleepInhibitor();
  explicit LogindSleepInhibitor(QDBusConnection bus);
  ~LogindSleepInhibitor() override;

  void Hold(std::function<void()> refused) override;
  void Release() override;

  // Why the last hold was refused (D-Bus's words), empty when it was not.
  const QString& LastRefusal() const { return refusal_; }

 private:
  void CloseHeld();

  std::optional<QDBusConnection> bus_;  // given; else the system bus once it is up
  int held_ = -1;         // the inhibitor's descriptor while held
  unsigned request_ = 0;  // counts holds and releases: an answer to an older one is dropped
  QString refusal_;
};

}  // namespace marlowen
