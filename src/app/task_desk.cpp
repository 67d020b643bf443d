#include "app/task_desk.h"

#include <QEvent>
#include <QFile>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include "app/main_window.h"
#include "app/open_file_dialog.h"
#include "app/run_progress_label.h"
#include "app/save_file_dialog.h"
#include "app/task_menu.h"
#include "crm/crm.h"
#include "crm/endpoints.h"
#include "journal/export.h"
#include "platform/controls.h"
#include "platform/desktop.h"
#include "text/text.h"

namespace marlowen {

namespace {

RunFigures FiguresOf(const CrmContext& crm) {
  const RunProgress progress = CurrentRunProgress(crm);
  RunFigures figures;
  figures.running = progress.running;
  figures.rowsInRun = progress.rows;
  figures.rowsDone = progress.finished;
  figures.passMicroseconds = progress.pauses.dispatcherPass;
  return figures;
}

}  // namespace

TaskDesk::TaskDesk(MainWindow& window, MainWindowControls& controls, CrmContext& crm,
                   const std::string& journalPath)
    : window_(&window), shownWindow_(&window), controls_(controls), crm_(crm), journal_(std::make_unique<Journal>(journalPath)),
      exportDialog_(std::make_unique<SaveFileDialog>(&window)) {
  journal_->SetTagSource([&box = controls_.组合框1] {
    const std::string item = box.CurrentText();
    return JournalTag{CutTagName(item), CutGroupingId(item)};
  });
  // The journal reads an import's rows back from the list itself, so the import pays
  // almost nothing for being recorded.
  journal_->SetImportSource(controls_.超级列表框1);
  controls_.超级列表框1.SetCellWriteHandler(
      [this](int row, int cell, const std::string& text) { OnCellWritten(row, cell, text); });
  // A failure may be found on any thread, also while opening; the box waits until the
  // window is up.
  journal_->SetFailureHandler([this](const std::string& reason) {
    QMetaObject::invokeMethod(this, [this, reason] { SayRecordIsOff(reason); }, Qt::QueuedConnection);
  });
  window.installEventFilter(this);

  // What a restart has to offer, on the line the seller reads; no box at start-up. Counting
  // reads every recorded row (a third of a second for a million), so the window does not
  // wait for it; the line is left alone once the seller has filled the list or the line.
  startupLook_ = std::thread([this] {
    const UnfinishedWork left = journal_->Unfinished();
    if (left.lists == 0) {
      startupLookDone_ = true;
      return;
    }
    const std::string line = Utf8ToLocal("上次名单剩" + std::to_string(left.rows) + "行未完成，可载入");
    QMetaObject::invokeMethod(
        this,
        [this, line] {
          if (controls_.超级列表框1.RowCount() == 0 && controls_.透明标签3.Text().empty()) {
            controls_.透明标签3.SetText(line);
          }
          startupLookDone_ = true;
        },
        Qt::QueuedConnection);
  });

  TaskMenuCommands commands;
  commands.stopRun = [this] { StopRun(crm_); };
  commands.continueRun = [this] { ContinueRun(crm_); };
  commands.retryFailedRows = [this] { RetryFailedRows(crm_); };
  commands.loadLastList = [this] { LoadLastList(); };
  commands.exportResults = [this] { ExportResults(); };
  AddTaskMenu(window, std::move(commands));
  progress_ = new RunProgressLabel(window.Tabs()->parentWidget(), [this] { return FiguresOf(crm_); });
}

TaskDesk::~TaskDesk() {
  if (startupLook_.joinable()) startupLook_.join();
  // The list outlives the desk; nothing may call into a journal that is gone.
  controls_.超级列表框1.SetCellWriteHandler(nullptr);
  if (window_) window_->removeEventFilter(this);
}

bool TaskDesk::eventFilter(QObject* watched, QEvent* event) {
  // Compared as an object only: the window may be half destroyed when its last events come.
  if (watched == shownWindow_ && event->type() == QEvent::Show && !shown_) {
    shown_ = true;
    if (!pendingFailure_.empty()) {
      QTimer::singleShot(0, this, [this, reason = std::move(pendingFailure_)] { SayRecordIsOff(reason); });
      pendingFailure_.clear();
    }
  }
  return false;
}

void TaskDesk::SayRecordIsOff(const std::string& reason) {
  if (!shown_) {
    pendingFailure_ = reason;
    return;
  }
  ShowInfoMessage(Utf8ToLocal("运行记录已关闭：" + reason + "。程序照常工作，只是不再记录。"));
}

void TaskDesk::OnCellWritten(int row, int cell, const std::string& text) {
  // Filling the list from the record would count as the rows being handled now.
  if (loading_ && QThread::currentThread() == thread()) return;
  // Only the import writes the number and the ID, on the window thread; the run's threads
  // write statuses.
  if (cell <= 1) {
    int first = importFirstRow_.load();
    const int firstRow = first;
    if (first >= 0 && row >= first && importFirstRow_.compare_exchange_strong(first, -2)) {
      journal_->BeginList(window_ ? window_->FileDialog().FileName() : std::string(), importLoginName_, firstRow);
    }
  }
  journal_->OnCellWritten(row, cell, text);
}

void TaskDesk::RecordImport(const std::function<void()>& import) {
  ListControl& list = controls_.超级列表框1;
  importLoginName_ = controls_.编辑框1.Text();
  importFirstRow_ = list.RowCount();
  import();
  // -2: the import wrote rows and its list was begun.
  if (importFirstRow_.exchange(-1) == -2) journal_->FinishImport();
}

void TaskDesk::LoadLastList() {
  ListControl& list = controls_.超级列表框1;
  if (list.RowCount() > 0) return;
  const std::optional<JournalList> last = journal_->LastUnfinishedList();
  if (!last) {
    controls_.透明标签3.SetText(Utf8ToLocal("没有未完成的名单"));
    return;
  }
  loading_ = true;
  AppendRecordedRows(*last, list);
  loading_ = false;
  journal_->ResumeList(*last, 0);
  controls_.透明标签3.SetText({});
}

void TaskDesk::ExportResults() {
  const std::optional<QString> name = exportDialog_->Ask();
  if (!name) return;
  const std::string reason =
      marlowen::ExportResults(QFile::encodeName(*name).toStdString(), RowsOfList(controls_.超级列表框1, journal_.get()));
  if (reason.empty()) {
    ShowInfoMessage(Utf8ToLocal("已导出" + std::to_string(controls_.超级列表框1.RowCount()) + "行：" +
                                name->toStdString()));
  } else {
    ShowInfoMessage(Utf8ToLocal("导出失败：" + reason));
  }
}

}  // namespace marlowen
