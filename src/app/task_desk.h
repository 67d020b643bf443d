#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "journal/journal.h"

namespace marlowen {

class MainWindow;
class RunProgressLabel;
class SaveFileDialog;
struct CrmContext;
struct MainWindowControls;

// What the seller gets from the run's record, put together where the application is: the
// journal opened at start and fed from the buyer list's cell writes, each import recorded
// as a list, the menu "任务", and the run's progress line.
class TaskDesk : public QObject {
 public:
  TaskDesk(MainWindow& window, MainWindowControls& controls, CrmContext& crm,
           const std::string& journalPath = DefaultJournalPath());
  ~TaskDesk() override;

  // Runs "导入旺旺" so that the rows it adds are recorded as one list, named after the file
  // that the dialog holds once the first row arrives.
  void RecordImport(const std::function<void()>& import);

  // "载入上次名单": on an empty list, the most recent list with rows left to do, every
  // row's statuses as they were.
  void LoadLastList();
  // "导出结果": the list's rows to the file the seller names.
  void ExportResults();

  Journal& Record() { return *journal_; }
  // True once the start-up look for unfinished lists has had its say on the status line.
  bool StartupLookDone() const { return startupLookDone_; }
  SaveFileDialog& ExportDialog() { return *exportDialog_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnCellWritten(int row, int cell, const std::string& text);
  void SayRecordIsOff(const std::string& reason);

  QPointer<MainWindow> window_;
  const QObject* shownWindow_;  // the window whose first showing lets the box up
  MainWindowControls& controls_;
  CrmContext& crm_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<SaveFileDialog> exportDialog_;
  RunProgressLabel* progress_ = nullptr;
  // An import in progress whose list is not begun yet: the first row it writes begins it.
  std::atomic<int> importFirstRow_{-1};
  std::string importLoginName_;
  bool loading_ = false;  // "载入上次名单" is filling the list
  // The box that says the record is off waits until the window has been shown.
  std::string pendingFailure_;
  bool shown_ = false;
  std::atomic<bool> startupLookDone_{false};
  std::thread startupLook_;
};

}  // namespace marlowen
