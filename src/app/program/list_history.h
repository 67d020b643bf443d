#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "app/widgets/history_dialog.h"

class QWidget;

namespace marlowen {

class TaskMenuController;

// "历史名单…": the dialog opens at once, on the shop of the login name in the window, and
// fills from the record a page at a time, read on a thread of its own; its buttons go to
// the run's record, which says no while other work goes on. While it is open it follows
// the record: the lists a commit touched (a run's outcomes, an import, rows taken out, a
// deletion) are read again on that thread, at most once every kRefreshEvery however many
// outcomes come (and never for more than a fifth of the time: a reading holds the record's
// writer off), and their lines change in place.
class ListHistory : public QObject {
 public:
  // Lists read for the dialog's first page, and for each page after it: the first shows
  // soon, the rest fill in behind.
  static constexpr int kFirstPage = 10;
  static constexpr int kPage = 100;
  // A run commits an outcome after another: the lines follow at this pace, not theirs.
  static constexpr std::chrono::milliseconds kRefreshEvery{1000};

  ListHistory(TaskMenuController& tasks, QWidget& window);
  ~ListHistory() override;

  // Opens the dialog, or brings it to the front, and reads the record afresh into it.
  void Open();
  // The dialog while it is open.
  HistoryDialog* Dialog() const { return dialog_; }
  // True once every list of the latest reading is in the dialog.
  bool Complete() const { return complete_; }
  // How many lists were read again for the open dialog because the record changed.
  int ListsReadAgain() const { return listsReadAgain_; }

 private:
  void ReadPages();
  // The whole record, a page at a time, for the reading numbered `reading`.
  void ReadAll(std::uint64_t reading);
  // The lists `ids` again; those no longer in the record leave the dialog.
  void ReadAgain(std::uint64_t reading, const std::vector<std::int64_t>& ids);
  // The latest reading asked for.
  std::uint64_t Asked();
  void Delete(const HistoryLine& line);

  TaskMenuController& tasks_;
  QWidget& window_;
  QPointer<HistoryDialog> dialog_;
  bool complete_ = false;
  int listsReadAgain_ = 0;

  // The reader waits for a reading to ask for, or for lists the record changed; a newer
  // reading (or the end) ends the one going.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t asked_ = 0;  // the latest reading asked for
  bool watching_ = false;    // the dialog is open: the record's changes count
  std::vector<std::int64_t> changed_;  // lists changed since the last reading of them
  bool stop_ = false;
  std::thread reader_;
};

}  // namespace marlowen
