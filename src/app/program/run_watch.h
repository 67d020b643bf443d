#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crm/crm_context.h"
#include "platform/sleep_inhibitor.h"

class QWidget;

namespace marlowen {

struct EndedRun;

// How a run ended, in the seller's words, with what the list held at that moment.
struct RunEnding {
  QString how;   // "处理完毕", "已停止", the lapsed session, the marketplace out of reach
  QString rows;  // "已添加7个，标签成功15个，失败0个，未完成8个，可用“继续添加”"
};

// What the ended run was; nothing for a run that another command replaced, which the
// run that follows speaks for.
std::optional<RunEnding> DescribeRunEnd(const EndedRun& ended);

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
  // The status line's words when the desktop could not show the word on an ended run (no
  // session bus, or none that took the notification): how the run ended, and that.
  static QString NotShownText(const QString& how);

 private:
  void Poll();
  void RunStarted();
  void RunEnded();
  // The word on a run that the watch saw going, once it has ended.
  void TellEnded(const EndedRun& ended);
  // The word on the run could not reach the desktop: the status line says so when it is
  // free and no run has begun since; a text a run left there stays.
  void TellNotShown(const QString& how);

  CrmContext& crm_;
  QPointer<QWidget> window_;
  SleepInhibitor& inhibitor_;
  std::optional<QDBusConnection> notifications_;
  QTimer timer_;
  bool running_ = false;
  bool maySleep_ = false;  // the hold was refused during this run
  std::vector<std::uint64_t> watched_;  // runs seen going whose end is not told yet
  std::string notShown_;  // the status line as TellNotShown last wrote it
};

}  // namespace marlowen
