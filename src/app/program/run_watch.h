#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <optional>

#include "crm/crm.h"
#include "platform/sleep_inhibitor.h"

class QWidget;

namespace marlowen {

// How a run ended, in the seller's words, with what the list holds at that moment.
struct RunEnding {
  QString how;  // "处理完毕", "已停止", the lapsed session, the marketplace out of reach
  int added = 0;
  int tagged = 0;
  int failed = 0;
};

// What the ended run was; call once it has ended.
RunEnding DescribeRunEnd(const CrmContext& crm);

// Watches the runs from the window thread: while any run goes the machine is kept awake,
// and when one ends while the seller works in another window, a desktop notification says
// how it ended and the window asks the taskbar for attention. The runs are polled, so the
// run's own threads are not touched.
class RunWatch : public QObject {
 public:
  // `notifications`: the session bus the notification goes to; without one, the desktop's
  // session bus once it is connected (ConnectDesktopBuses).
  RunWatch(CrmContext& crm, QWidget* window, SleepInhibitor& inhibitor,
           std::optional<QDBusConnection> notifications = std::nullopt);

  // The status line's words when the machine could not be kept awake.
  static QString MaySleepText();

 private:
  void Poll();
  void RunStarted();
  void RunEnded();

  CrmContext& crm_;
  QPointer<QWidget> window_;
  SleepInhibitor& inhibitor_;
  std::optional<QDBusConnection> notifications_;
  QTimer timer_;
  bool running_ = false;
  bool maySleep_ = false;  // the hold was refused during this run
};

}  // namespace marlowen
