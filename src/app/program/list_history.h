#pragma once

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "app/widgets/history_dialog.h"

class QWidget;

namespace marlowen {


class RunRecord;


// "历史名单…": the dialog opens at once, on the shop of the login name in the window, and
// fills from the record a page at a time, read on a thread of its own; its buttons go to
// the run's record, which says no while other work goes on.
class ListHistory : public QObject {
 public:
  // Lists read for the dialog's first page, and for each page after it: the first shows
  // soon, the rest fill in behind.
  static constexpr int kFirstPage = 10;
  static constexpr int kPage = 100;

  ListHistory(RunRecord& record, QWidget& window);
  ~ListHistory() override;

  // Opens the dialog, or brings it to the front, and reads the record afresh into it.
  void Open();
  // The dialog while it is open.
  HistoryDialog* Dialog() const { return dialog_; }
  // True once every list of the latest reading is in the dialog.
  bool Complete() const { return complete_; }

 private:
  void ReadPages();
  void Delete(const HistoryLine& line);

  RunRecord& record_;
  QWidget& window_;
  QPointer<HistoryDialog> dialog_;
  bool complete_ = false;

  // The reader waits for a reading to ask for; a newer one (or the end) ends the one going.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t asked_ = 0;  // the latest reading asked for
  bool stop_ = false;
  std::thread reader_;
};

}  // namespace marlowen
