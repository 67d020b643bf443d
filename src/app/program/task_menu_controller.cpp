#include "app/program/task_menu_controller.h"

#include <QAction>
#include <QEvent>
#include <QFile>
#include <QMenu>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include "app/widgets/main_window.h"
#include "app/widgets/run_progress_label.h"
#include "app/widgets/save_file_dialog.h"
#include "app/program/list_history.h"
#include "app/program/run_settings.h"
#include "app/program/task_menu.h"
#include "app/qt_backends/local_text.h"
#include "app/qt_backends/qt_desktop.h"
#include "crm/crm_context.h"
#include "crm/row_tally.h"
#include "crm/run_commands.h"
#include "crm/run_progress.h"
#include "platform/controls.h"
#include "platform/desktop.h"
#include "platform/prompt.h"
#include "sheets/export.h"
#include "text/code_page.h"

namespace marlowen {

namespace {

// Rows a load reads and hands to the window at a time: a few milliseconds of the window
// thread each, and a few megabytes of memory.
constexpr int kLoadStepRows = 10000;

// How often the line tells how far bringing the record up to date is.
constexpr int kOpeningLineMs = 200;

// The record's setting of "标签满后换下一个标签", kept for each shop: "1" on.
constexpr const char* kNextTagWhenFullSetting = "next_tag_when_full";

RunFigures FiguresOf(const CrmContext& crm) {
  const RunProgress progress = CurrentRunProgress(crm);
  RunFigures figures;
  figures.running = progress.running;
  figures.rowsInRun = progress.rows;
  figures.rowsDone = progress.finished;
  figures.passMicroseconds = progress.pauses.dispatcherPass;
  figures.tagFull = progress.tagFull;
  figures.backOffSeconds = static_cast<double>(progress.backOffMicroseconds) / 1e6;
  figures.tagName = LocalToQString(progress.tagName);
  return figures;
}

}  // namespace

TaskMenuController::TaskMenuController(MainWindow& window, MainWindowControls& controls, CrmContext& crm,
                   std::function<void()> importOrderFile, const std::string& journalPath)
    : window_(&window), shownWindow_(&window), controls_(controls), crm_(crm), journal_(std::make_unique<Journal>(journalPath)),
      recorder_(std::make_unique<ListRecorder>(*journal_, controls.buyerList)),
      exportDialog_(std::make_unique<SaveFileDialog>(&window)) {
  // A failure may be found on any thread, also while opening; the box waits until the
  // window is up.
  journal_->SetFailureHandler([this](const std::string& reason) {
    QMetaObject::invokeMethod(this, [this, reason] { SayRecordIsOff(reason); }, Qt::QueuedConnection);
  });
  window.installEventFilter(this);

  // An older record is brought up to date on the record's own thread, which takes seconds
  // for a year of lists: the commands that need it wait until then, and the line says how
  // far it is. What a restart has to offer then goes on that line; no box at start-up. The
  // line is left alone once the seller has filled the list or the line.
  if (!journal_->Opened()) {
    busy_ = Work::kOpening;
    openingLine_ = new QTimer(this);
    connect(openingLine_, &QTimer::timeout, this, &TaskMenuController::ShowOpeningProgress);
    openingLine_->start(kOpeningLineMs);
  }
  startupLook_ = std::thread([this, shop = CurrentShop()] {
    const std::optional<JournalList> last = journal_->LastUnfinishedList(shop);
    const std::string line =
        last ? Utf8ToLocal("上次名单剩" + std::to_string(last->unfinishedRows) + "行未完成，可载入") : std::string();
    QMetaObject::invokeMethod(this, [this, line] { OnStartupLook(line); }, Qt::QueuedConnection);
  });

  TaskMenuCommands commands;
  commands.stopRun = [this] { StopRun(crm_); };
  commands.continueRun = [this] {
    if (RefuseWhileBusy()) return;
    FollowShop();
    ContinueRun(crm_);
  };
  commands.retryFailedRows = [this] {
    if (RefuseWhileBusy()) return;
    FollowShop();
    RetryFailedRows(crm_);
  };
  commands.loadLastList = [this] { LoadLastList(); };
  commands.exportResults = [this] { ExportResults(); };
  commands.importOrderFile = [this, command = std::move(importOrderFile)] {
    if (!RefuseWhileBusy() && command) command();
  };
  commands.skipKnownBuyers = [this](bool on) { SetSkipKnownBuyers(on); };
  commands.openRunSettings = [this] { OpenRunSettings(); };
  commands.nextTagWhenFull = [this](bool on) { SetNextTagWhenFull(on); };
  // The check items show the choices of the shop in "登录旺旺" as it is now.
  commands.aboutToShow = [this] { FollowShop(); };
  history_ = std::make_unique<ListHistory>(*this, window);
  commands.openHistory = [this] { history_->Open(); };
  commands.clearList = [this] { ClearList(); };
  commands.deleteSelectedRows = [this] { DeleteSelectedRows(); };
  QMenu* taskMenu = AddTaskMenu(window, std::move(commands));
  skipItem_ = SkipKnownBuyersItem(*taskMenu);
  nextTagItem_ = NextTagWhenFullItem(*taskMenu);
  // The choices live in the record: until it is open there is nothing to look buyers up in,
  // and nowhere to keep them.
  skipItem_->setEnabled(false);
  nextTagItem_->setEnabled(false);
  if (busy_ != Work::kOpening) UseRecord();
  progress_ = new RunProgressLabel(window.Tabs()->parentWidget(), [this] { return FiguresOf(crm_); });
}

TaskMenuController::~TaskMenuController() {
  // An update of the record still going on is not worth the seller's wait at the end.
  journal_->CancelOpening();
  history_.reset();
  if (startupLook_.joinable()) startupLook_.join();
  JoinBackground();
  // The list and the runs' context outlive the record; nothing may call into a journal that
  // is gone.
  recorder_.reset();
  crm_.knownDone = nullptr;
  crm_.runSettings = nullptr;
  crm_.memberAdded = nullptr;
  crm_.earlierAdds = nullptr;
  crm_.nextTagWhenFull = nullptr;
  crm_.knownFullTags = nullptr;
  crm_.tagFoundFull = nullptr;
  if (window_) window_->removeEventFilter(this);
}

void TaskMenuController::JoinBackground() {
  {
    std::lock_guard lock(stepMutex_);
    stopBackground_ = true;
  }
  stepTaken_.notify_all();
  if (background_.joinable()) background_.join();
  stopBackground_ = false;
}

bool TaskMenuController::eventFilter(QObject* watched, QEvent* event) {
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

void TaskMenuController::ShowOpeningProgress() {
  const std::optional<int> percent = journal_->MigrationPercent();
  if (!percent) return;
  const std::string line = Utf8ToLocal("正在整理运行记录…（" + std::to_string(*percent) + "%）");
  // The line is the record's while it shows the progress: nothing else runs meanwhile.
  controls_.statusLine.SetText(line);
  startupLine_ = line;
}

void TaskMenuController::UseRecord() {
  skipItem_->setEnabled(journal_->Ok());
  // The runs read a shop's settings, and count its adds, from the record; a record that is
  // off answers every setting empty: no caps, and resume on.
  Journal* journal = journal_.get();
  crm_.runSettings = [journal](const std::string& shop) { return ReadRunSettings(*journal, shop); };
  crm_.memberAdded = [journal](const std::string& shop, std::int64_t at) { journal->MemberAdded(shop, at); };
  crm_.earlierAdds = [journal](const std::string& shop, std::int64_t from, std::int64_t to) {
    return journal->MemberAddsBeforeThisStart(shop, from, to);
  };
  // A run asks as it begins, for the shop its requests go out for.
  crm_.nextTagWhenFull = [journal](const std::string& shop) {
    return journal->ShopSetting(shop, kNextTagWhenFullSetting) == "1";
  };
  crm_.knownFullTags = [journal](const std::string& shop) { return journal->FullTags(shop); };
  crm_.tagFoundFull = [journal](const std::string& shop, const TagChoice& tag) { journal->TagFoundFull(shop, tag); };
  nextTagItem_->setEnabled(journal_->Ok());
  FollowShop();
}

std::string TaskMenuController::ShopInWindow() const { return ShopOf(controls_.loginName.Text()); }

void TaskMenuController::FollowShop() {
  // Until the record is open its settings are not known; asking would hold the window.
  if (busy_ == Work::kOpening) return;
  UseSkipChoice(journal_->ShopSetting(ShopInWindow(), kSkipKnownBuyersSetting) == "1");
  ShowNextTagChoice();
}

void TaskMenuController::OpenRunSettings() {
  if (RefuseWhileBusy() || !window_) return;
  if (!journal_->Ok()) {
    ShowInfoMessage(Utf8ToLocal("运行记录已关闭，运行设置无法保存"));
    return;
  }
  marlowen::OpenRunSettings(window_, *journal_, ShopInWindow());
}

void TaskMenuController::ShowNextTagChoice() {
  nextTagItem_->setChecked(journal_->Ok() &&
                           journal_->ShopSetting(ShopInWindow(), kNextTagWhenFullSetting) == "1");
}

void TaskMenuController::SetNextTagWhenFull(bool on) {
  on = on && journal_->Ok();
  nextTagItem_->setChecked(on);
  const std::string shop = ShopInWindow();
  if ((journal_->ShopSetting(shop, kNextTagWhenFullSetting) == "1") != on) {
    journal_->SetShopSetting(shop, kNextTagWhenFullSetting, on ? "1" : "0");
  }
}

void TaskMenuController::OnStartupLook(const std::string& unfinishedLine) {
  if (busy_ == Work::kOpening) {
    busy_ = Work::kNone;
    openingLine_->stop();
    ClearStartupLine();
    UseRecord();
  }
  if (!unfinishedLine.empty() && controls_.buyerList.RowCount() == 0 && controls_.statusLine.Text().empty()) {
    controls_.statusLine.SetText(unfinishedLine);
    startupLine_ = unfinishedLine;
  }
  startupLookDone_ = true;
}

void TaskMenuController::SetSkipKnownBuyers(bool on) {
  on = on && journal_->Ok();
  UseSkipChoice(on);
  const std::string shop = ShopInWindow();
  if ((journal_->ShopSetting(shop, kSkipKnownBuyersSetting) == "1") != on) {
    journal_->SetShopSetting(shop, kSkipKnownBuyersSetting, on ? "1" : "0");
  }
}

void TaskMenuController::UseSkipChoice(bool on) {
  on = on && journal_->Ok();
  skipItem_->setChecked(on);
  if (on) {
    // Runs that begin from now on take it; a run going on keeps what it began with.
    crm_.knownDone = [journal = journal_.get()](const std::string& loginName, const std::string& tagId,
                                                const std::vector<std::string>& wangwangIds) {
      return journal->KnownDone(loginName, tagId, wangwangIds);
    };
  } else {
    crm_.knownDone = nullptr;
  }
}

void TaskMenuController::SayRecordIsOff(const std::string& reason) {
  // Whatever the record held, it no longer answers: the choice goes with it.
  skipItem_->setEnabled(false);
  skipItem_->setChecked(false);
  nextTagItem_->setEnabled(false);
  nextTagItem_->setChecked(false);
  crm_.knownDone = nullptr;
  crm_.nextTagWhenFull = nullptr;
  crm_.knownFullTags = nullptr;
  crm_.tagFoundFull = nullptr;
  if (!shown_) {
    pendingFailure_ = reason;
    return;
  }
  ShowInfoMessage(Utf8ToLocal("运行记录已关闭：" + reason + "。程序照常工作，只是不再记录。"));
}

void TaskMenuController::ClearStartupLine() {
  if (startupLine_.empty()) return;
  controls_.statusLine.ClearIf(startupLine_);
  startupLine_.clear();
}

void TaskMenuController::RecordImport(Work work, const std::function<std::string()>& fileName,
                             const std::function<void()>& import) {
  busy_ = work;
  // The list begins on the window thread as the first row comes: the start-up line no
  // longer holds then.
  recorder_->BeginImport(fileName, controls_.loginName.Text(), [this] { ClearStartupLine(); });
  import();
  recorder_->EndImport();
  busy_ = Work::kNone;
}

bool TaskMenuController::RefuseWhileBusy() {
  const char* why = nullptr;
  switch (busy_) {
    case Work::kNone: return false;
    case Work::kOpening: why = "运行记录正在整理，请稍候"; break;
    case Work::kImportingOrders: why = "正在导入订单表格，请稍候再试"; break;
    case Work::kImportingBuyers: why = "正在导入旺旺，请稍候再试"; break;
    case Work::kLoading: why = "正在载入上次名单，请稍候再试"; break;
    case Work::kLoadingFromHistory: why = "正在载入名单，请稍候再试"; break;
    case Work::kExporting: why = "正在导出结果，请稍候再试"; break;
    case Work::kDeleting: why = "正在删除名单，请稍候再试"; break;
  }
  ShowInfoMessage(Utf8ToLocal(why));
  return true;
}

bool TaskMenuController::RefuseDuringRun() {
  if (!RunGoesOn(crm_)) return false;
  ShowInfoMessage(Utf8ToLocal("正在添加，请先停止添加"));
  return true;
}

bool TaskMenuController::RefuseRunWhileBusy() {
  if (busy_ != Work::kImportingBuyers && RefuseWhileBusy()) return true;
  // "开始添加" goes by the choices of the shop it runs for.
  FollowShop();
  return false;
}

void TaskMenuController::Finish(Work work) {
  if (busy_ == work) busy_ = Work::kNone;
  if (background_.joinable()) background_.join();
}

std::optional<std::string> TaskMenuController::CurrentShop() const {
  const std::string login = controls_.loginName.Text();
  if (login.empty()) return std::nullopt;
  return ShopOf(login);
}

void TaskMenuController::LoadLastList() {
  StartLoad(Work::kLoading, "载入上次名单只能在名单为空时使用",
            [this, shop = CurrentShop()] { return journal_->LastUnfinishedList(shop); });
}

void TaskMenuController::LoadRecordedList(std::int64_t listId) {
  StartLoad(Work::kLoadingFromHistory, "只能载入到空的名单中",
            [listId]() -> std::optional<JournalList> {
              JournalList list;
              list.id = listId;
              return list;
            });
}

void TaskMenuController::StartLoad(Work work, const char* notEmptyText, std::function<std::optional<JournalList>()> find) {
  if (RefuseWhileBusy()) return;
  if (controls_.buyerList.RowCount() > 0) {
    ShowInfoMessage(Utf8ToLocal(notEmptyText));
    return;
  }
  busy_ = work;
  background_ = std::thread([this, find = std::move(find)] { LoadInBackground(find); });
}

void TaskMenuController::LoadInBackground(const std::function<std::optional<JournalList>()>& find) {
  const std::optional<JournalList> last = find();
  if (!last) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          Finish(busy_);
          // Like the start-up's line, it holds until the list changes.
          startupLine_ = Utf8ToLocal("没有未完成的名单");
          controls_.statusLine.SetText(startupLine_);
        },
        Qt::QueuedConnection);
    return;
  }
  bool stopped = false;
  recorder_->Load(*last, kLoadStepRows, [this, &stopped](std::vector<JournalRow>&& rows) {
    // The cells are put apart here, so the window thread only appends.
    auto cells = std::make_shared<std::vector<std::array<std::string, 4>>>();
    auto reasons = std::make_shared<std::vector<std::string>>();
    cells->reserve(rows.size());
    reasons->reserve(rows.size());
    for (JournalRow& row : rows) {
      cells->push_back({std::move(row.number), std::move(row.wangwangId), std::move(row.addStatus),
                        std::move(row.tagStatus)});
      reasons->push_back(std::move(row.reason));
    }
    {
      std::unique_lock lock(stepMutex_);
      stepTaken_.wait(lock, [this] { return !stepPending_ || stopBackground_; });
      if (stopBackground_) {
        stopped = true;
        return false;
      }
      stepPending_ = true;
    }
    QMetaObject::invokeMethod(
        this,
        [this, cells, reasons] {
          controls_.buyerList.AppendRecordedRows(*cells, reasons.get());
          {
            std::lock_guard lock(stepMutex_);
            stepPending_ = false;
          }
          stepTaken_.notify_all();
        },
        Qt::QueuedConnection);
    return true;
  });
  if (stopped) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        Finish(busy_);
        ClearStartupLine();
      },
      Qt::QueuedConnection);
}

void TaskMenuController::ExportResults() {
  ExportInBackground([this, rowCount = controls_.buyerList.RowCount()](const std::string& path, int& rows) {
    rows = rowCount;
    return marlowen::ExportResults(path, RowsOfList(controls_.buyerList, journal_.get(), rowCount));
  });
}

void TaskMenuController::ExportRecordedList(std::int64_t listId) {
  ExportInBackground([this, listId](const std::string& path, int& rows) -> Result<> {
    bool readFailed = false;
    const ExportRowSource recorded = RowsOfRecordedList(*journal_, listId, readFailed);
    return marlowen::ExportResults(
        path,
        [&](JournalRow& row) {
          if (!recorded(row)) return false;
          ++rows;
          return true;
        },
        [&] { return std::string(readFailed ? "无法读取任务记录" : ""); });
  });
}

void TaskMenuController::ExportInBackground(std::function<Result<>(const std::string& path, int& rows)> write) {
  if (RefuseWhileBusy()) return;
  const std::optional<QString> name = exportDialog_->Ask();
  if (!name) return;
  busy_ = Work::kExporting;
  const std::string path = QFile::encodeName(*name).toStdString();
  background_ = std::thread([this, write = std::move(write), path, shown = *name] {
    int rows = 0;
    const Result<> exported = write(path, rows);
    QMetaObject::invokeMethod(
        this,
        [this, exported, rows, shown] {
          Finish(Work::kExporting);
          if (exported) {
            ShowInfoText(QString::fromUtf8("已导出%1行：%2").arg(rows).arg(shown));
          } else {
            ShowInfoText(QString::fromUtf8("导出失败：") + QString::fromStdString(exported.error()));
          }
        },
        Qt::QueuedConnection);
  });
}

void TaskMenuController::DeleteRecordedList(std::int64_t listId, const std::function<bool()>& confirm,
                                   const std::function<void()>& deleted) {
  if (RefuseWhileBusy()) return;
  if (journal_->ListInUse(listId)) {
    ShowInfoMessage(Utf8ToLocal("这份名单正在窗口中使用，不能删除"));
    return;
  }
  if (!confirm()) return;
  busy_ = Work::kDeleting;
  background_ = std::thread([this, listId, deleted] {
    const bool ok = journal_->DeleteList(listId);
    QMetaObject::invokeMethod(
        this,
        [this, ok, deleted] {
          Finish(Work::kDeleting);
          // A record that failed says so in its own box.
          if (ok && deleted) deleted();
        },
        Qt::QueuedConnection);
  });
}

void TaskMenuController::ClearList() {
  if (RefuseWhileBusy() || RefuseDuringRun()) return;
  ListControl& list = controls_.buyerList;
  if (const int unfinished = TallyRows(list).unfinished; unfinished > 0) {
    const std::string question = Utf8ToLocal("名单中还有" + std::to_string(unfinished) +
                                             "个买家未处理，清空后可在“历史名单”中重新载入。确定清空吗？");
    if (ShowPrompt(question, {.type = box::kOkCancel}) != box::kButtonOk - 1) return;
    // The box let the window's events through: a run or a load may have begun meanwhile.
    if (RefuseWhileBusy() || RefuseDuringRun()) return;
  }
  list.Clear();
  ForgetRunFigures(crm_);
  startupLine_.clear();
}

void TaskMenuController::DeleteSelectedRows() {
  if (RefuseWhileBusy() || RefuseDuringRun()) return;
  ListControl& list = controls_.buyerList;
  const std::vector<RowRange> selected = list.SelectedRanges();
  if (selected.empty()) {
    ShowInfoMessage(Utf8ToLocal("请先选中要删除的行"));
    return;
  }
  int rows = 0;
  for (const RowRange& range : selected) rows += range.Count();
  const std::string question =
      Utf8ToLocal("确定删除选中的" + std::to_string(rows) + "行吗？它们会从名单和运行记录中删去，不能恢复。");
  if (ShowPrompt(question, {.type = box::kOkCancel}) != box::kButtonOk - 1) return;
  if (RefuseWhileBusy() || RefuseDuringRun()) return;
  list.DeleteRows(selected);
}

}  // namespace marlowen
