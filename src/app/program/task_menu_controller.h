#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "journal/journal.h"
#include "journal/list_recorder.h"
#include "platform/result.h"

class QAction;
class QTimer;

namespace marlowen {

class ListHistory;
class MainWindow;
class RunProgressLabel;
class SaveFileDialog;
struct CrmContext;
struct MainWindowControls;

// The menu "任务" and what stands behind it, put together where the application is: the
// journal opened at start with the buyer list's recorder (journal/list_recorder.h) on it,
// each import recorded as a list, the loads and exports of recorded lists, the run's
// progress line, and the shop's choices kept in the record ("跳过已完成的买家", which hands
// the runs the record's look-up, and "标签满后换下一个标签"). One command works
// on the list at a time: an import (which lets the window's events through as it goes), a
// load, an export or the deletion of a recorded list (off the window thread); while one
// goes, the commands that would change the list or the record, or start a run, say so and
// do nothing.
class TaskMenuController : public QObject {
 public:
  // What works on the list now.
  enum class Work { kNone, kOpening, kImportingOrders, kImportingBuyers, kLoading, kLoadingFromHistory, kExporting,
                    kDeleting };

  // `importOrderFile`: "导入订单表格", which the application puts together.
  TaskMenuController(MainWindow& window, MainWindowControls& controls, CrmContext& crm, std::function<void()> importOrderFile,
           const std::string& journalPath = DefaultJournalPath());
  ~TaskMenuController() override;

  // Runs an import (`work`: which one) so that the rows it adds are recorded as one list,
  // named after the file that `fileName` gives once the first row arrives. Nothing else
  // works on the list meanwhile: call it only when RefuseWhileBusy lets the command go.
  void RecordImport(Work work, const std::function<std::string()>& fileName, const std::function<void()>& import);

  // True, after one box that says why, while the record opens (brought up to date on the
  // way) or an import, a load, an export or a deletion goes on: commands that add rows,
  // start a run or work on a recorded list wait for the seller to try again.
  bool RefuseWhileBusy();
  // The same for "开始添加", which may begin while "导入旺旺" still adds rows: its workers take
  // the rows added so far and those that come, as the run always has.
  bool RefuseRunWhileBusy();

  // "载入上次名单": on an empty list, the most recent list with rows left to do of the
  // current shop (CurrentShop), every row as it was last seen.
  void LoadLastList();
  // "导出结果": the list's rows to the file the seller names.
  void ExportResults();
  // "历史名单"'s "载入": the recorded list into an empty list, as "载入上次名单" does.
  void LoadRecordedList(std::int64_t listId);
  // "历史名单"'s "导出": the recorded list's rows, as the record keeps them, to the file the
  // seller names, without loading them.
  void ExportRecordedList(std::int64_t listId);
  // "历史名单"'s "删除": once `confirm` says yes, the list and its rows leave the record,
  // in the background; `deleted` is called on the window thread when they have. A list
  // the window's rows are bound to stays.
  void DeleteRecordedList(std::int64_t listId, const std::function<bool()>& confirm,
                          const std::function<void()>& deleted);
  // The shop the login name in the window signs in for, in local text; none while the
  // login name is empty, which leaves every shop's lists to look at.
  std::optional<std::string> CurrentShop() const;
  // "清空名单": empties the list, after asking when rows are left to do; the record keeps it
  // to be loaded again. "删除选中行": takes the selected rows out of the list and out of the
  // record's list. Neither while a run or another command works on the list.
  void ClearList();
  void DeleteSelectedRows();

  Journal& Store() { return *journal_; }
  // True once the record is open and the start-up look for unfinished lists has had its say
  // on the status line.
  bool StartupLookDone() const { return startupLookDone_; }
  // True while the record opens, or an import, a load, an export or a deletion works.
  bool Busy() const { return busy_ != Work::kNone; }
  SaveFileDialog& ExportDialog() { return *exportDialog_; }
  ListHistory& History() { return *history_; }
  // "跳过已完成的买家": the seller's choice for the shop in "登录旺旺", as the menu item does it.
  void SetSkipKnownBuyers(bool on);
  // "运行设置…" for the shop in "登录旺旺".
  void OpenRunSettings();
  // "标签满后换下一个标签" for the shop of the login name in the window, as the menu item
  // does it; kept for each shop.
  void SetNextTagWhenFull(bool on);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // True, after a box that says so, while a run works the list's rows.
  bool RefuseDuringRun();
  void SayRecordIsOff(const std::string& reason);
  // Takes the start-up line away once it no longer holds: the list has rows.
  void ClearStartupLine();
  // While the record opens: how far bringing it up to date is, on the status line.
  void ShowOpeningProgress();
  // The record is open (or off): the runs take the shops' settings and full tags from it.
  void UseRecord();
  // The shop of the login name in the window (local text; empty for none).
  std::string ShopInWindow() const;
  // "跳过已完成的买家" as the shop in the window has it, on the item and for the runs.
  void FollowShop();
  void UseSkipChoice(bool on);
  // "标签满后换下一个标签" as kept for the shop now in the window.
  void ShowNextTagChoice();
  // The record is open and the start-up look is back; `unfinishedLine`: what it found,
  // empty for nothing.
  void OnStartupLook(const std::string& unfinishedLine);
  // Loads into the empty list what `find` gives, on the background thread.
  void StartLoad(Work work, const char* notEmptyText, std::function<std::optional<JournalList>()> find);
  void LoadInBackground(const std::function<std::optional<JournalList>()>& find);
  // Exports `rows` (which counts them) to the file the seller names, in the background.
  void ExportInBackground(std::function<Result<>(const std::string& path, int& rows)> write);
  void Finish(Work work);
  void JoinBackground();

  QPointer<MainWindow> window_;
  const QObject* shownWindow_;  // the window whose first showing lets the box up
  MainWindowControls& controls_;
  CrmContext& crm_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<ListRecorder> recorder_;  // the buyer list's rows to the record
  std::unique_ptr<SaveFileDialog> exportDialog_;
  std::unique_ptr<ListHistory> history_;
  RunProgressLabel* progress_ = nullptr;
  QAction* skipItem_ = nullptr;
  QAction* nextTagItem_ = nullptr;
  std::string startupLine_;  // what the start-up look, or a load that found nothing, put on the status line
  QTimer* openingLine_ = nullptr;
  // The box that says the record is off waits until the window has been shown.
  std::string pendingFailure_;
  bool shown_ = false;
  std::atomic<bool> startupLookDone_{false};
  std::thread startupLook_;

  Work busy_ = Work::kNone;
  std::thread background_;  // the load or the export
  // The load hands its rows to the window thread a step at a time: one step waits while
  // the window takes the one before, so the rows in memory stay few.
  std::mutex stepMutex_;
  std::condition_variable stepTaken_;
  bool stepPending_ = false;
  std::atomic<bool> stopBackground_{false};
};

}  // namespace marlowen
