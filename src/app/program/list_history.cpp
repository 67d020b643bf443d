/*
 * Fills the history dialog from the run record on a separate thread. Open raises the number in
 * asked_ and wakes the reader; ReadAll then walks the record page by page, while ReadAgain fetches
 * just the lists reported as changed. Both post their lines to the window thread, which drops them
 * if the dialog has gone or a newer reading was asked for. mutex_ guards asked_, watching_,
 * changed_ and stop_; dialog_, complete_ and listsReadAgain_ are used on the window thread alone.
 */
#include "app/program/list_history.h"

#include <QDateTime>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/program/task_menu_controller.h"
#include "app/qt_backends/local_text.h"
#include "app/qt_backends/qt_desktop.h"
#include "app/widgets/history_dialog.h"
#include "journal/journal.h"

namespace marlowen {

namespace {

HistoryLine LineOf(const ListSummary& list) {
  HistoryLine line;
  line.id = list.id;
  line.importedAt = list.importedAt;
  line.fileName = LocalToQString(list.fileName);
  line.rows = list.rows;
  line.added = list.added;
  line.tagged = list.tagged;
  line.failed = list.failed;
  line.unfinished = list.unfinished;
  for (const std::string& tag : list.tagNames) {
    // The separator goes before each tag but the first, so two tags a and b give "a、b".
    if (!line.tags.isEmpty()) line.tags += QString::fromUtf8("、");
    line.tags += LocalToQString(tag);
  }
  line.shop = LocalToQString(list.shop);
  return line;
}

}  // namespace

// The reader thread starts in this initializer and uses mutex_ and wake_ at once, so reader_ has
// to stay the last member declared.
ListHistory::ListHistory(TaskMenuController& tasks, QWidget& window)
    : tasks_(tasks), window_(window), reader_([this] { ReadPages(); }) {
  tasks_.Store().SetListChangeHandler([this](const std::vector<std::int64_t>& lists) {
    {
      std::lock_guard lock(mutex_);
      // With no dialog open, changes can be dropped: the next Open reads the whole record anyway.
      if (!watching_) return;
      for (const std::int64_t id : lists) {
        if (std::find(changed_.begin(), changed_.end(), id) == changed_.end()) changed_.push_back(id);
      }
    }
    wake_.notify_all();
  });
}

ListHistory::~ListHistory() {
  // The handler is removed first, so that the store stops reporting changes to an object being
  // torn down.
  tasks_.Store().SetListChangeHandler(nullptr);
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  reader_.join();
  // Deleted in the body, while the members still exist: the dialog's destroyed signal locks mutex_
  // and clears changed_, and its commands hold this.
  if (dialog_) delete dialog_.data();
}

void ListHistory::Open() {
  if (!dialog_) {
    HistoryDialog::Commands commands;
    commands.load = [this](const HistoryLine& line) { tasks_.LoadRecordedList(line.id); };
    commands.exportList = [this](const HistoryLine& line) { tasks_.ExportRecordedList(line.id); };
    commands.remove = [this](const HistoryLine& line) { Delete(line); };
    const std::optional<std::string> shop = tasks_.CurrentShop();
    dialog_ = new HistoryDialog(&window_, shop ? LocalToQString(*shop) : QString(), std::move(commands));
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    // Closed, it has nothing to follow.
    connect(dialog_, &QObject::destroyed, this, [this] {
      std::lock_guard lock(mutex_);
      watching_ = false;
      changed_.clear();
    });
  }
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
  // Read afresh: the lists may have changed since the dialog was last filled.
  dialog_->Clear();
  complete_ = false;
  listsReadAgain_ = 0;
  {
    std::lock_guard lock(mutex_);
    // The new number also makes stale the results of earlier readings that are already queued for
    // the window thread.
    ++asked_;
    watching_ = true;
    // The reading covers them.
    changed_.clear();
  }
  wake_.notify_all();
}

std::uint64_t ListHistory::Asked() {
  std::lock_guard lock(mutex_);
  return asked_;
}

void ListHistory::ReadPages() {
  // asked_ starts at 0 too, so the thread sleeps until the first Open.
  std::uint64_t reading = 0;
  auto nextReadAgain = std::chrono::steady_clock::time_point();
  for (;;) {
    std::vector<std::int64_t> again;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stop_) return;
        // A full reading goes ahead of changed lists; those reported while it runs gather in
        // changed_ and are read afterwards.
        if (asked_ != reading) break;
        if (changed_.empty()) {
          wake_.wait(lock);
        } else if (std::chrono::steady_clock::now() < nextReadAgain) {
          wake_.wait_until(lock, nextReadAgain);
        } else {
          // Takes every gathered id at once and leaves changed_ empty. A non-empty `again` is also
          // what selects ReadAgain below.
          again.swap(changed_);
          break;
        }
      }
      if (again.empty()) reading = asked_;
    }
    if (again.empty()) {
      ReadAll(reading);
    } else {
      // The reading holds the record's writer off: a list of a million rows, read again
      // every second, would hold a run's outcomes back for a good part of each.
      const auto began = std::chrono::steady_clock::now();
      ReadAgain(reading, again);
      const auto now = std::chrono::steady_clock::now();
      // A reading of 0.1 s is followed by a pause of 1 s; one of 2 s by a pause of 8 s, which
      // makes it 2 of 10 seconds, a fifth.
      nextReadAgain = now + std::max<std::chrono::steady_clock::duration>(kRefreshEvery, 4 * (now - began));
    }
  }
}

void ListHistory::ReadAll(std::uint64_t reading) {
  // The lists and outcomes handed in so far are in what it reads.
  tasks_.Store().Flush();
  std::int64_t before = 0;
  for (int page = ListHistory::kFirstPage;; page = kPage) {
    std::vector<ListSummary> lists;
    const bool read = tasks_.Store().ReadListSummaries(before, page, lists);
    // A page that is not full is the last. With 250 lists the pages hold 10, 100, 100 and 40; with
    // 210, a fourth, empty page ends the reading.
    const bool end = !read || static_cast<int>(lists.size()) < page;
    if (!lists.empty()) before = lists.back().id;
    auto lines = std::make_shared<std::vector<HistoryLine>>();
    lines->reserve(lists.size());
    for (const ListSummary& list : lists) lines->push_back(LineOf(list));
    QMetaObject::invokeMethod(
        this,
        [this, reading, lines, end] {
          if (!dialog_ || reading != Asked()) return;
          dialog_->PutLines(*lines);
          if (end) {
            dialog_->SetComplete();
            complete_ = true;
          }
        },
        Qt::QueuedConnection);
    if (end) break;
    // Checked between pages, so a newer reading or the destructor waits for the current page, not
    // for the whole record.
    std::lock_guard lock(mutex_);
    if (stop_ || asked_ != reading) break;
  }
}

void ListHistory::ReadAgain(std::uint64_t reading, const std::vector<std::int64_t>& ids) {
  std::vector<ListSummary> lists;
  // A record that failed says so in its own box; the lines stay as they were.
  if (!tasks_.Store().ReadListSummaries(ids, lists)) return;
  auto lines = std::make_shared<std::vector<HistoryLine>>();
  for (const ListSummary& list : lists) lines->push_back(LineOf(list));
  QMetaObject::invokeMethod(
      this,
      [this, reading, ids, lines] {
        // A newer reading reads them too.
        if (!dialog_ || reading != Asked()) return;
        // An id that was asked for but did not come back is no longer in the record.
        for (const std::int64_t id : ids) {
          if (std::none_of(lines->begin(), lines->end(), [id](const HistoryLine& line) { return line.id == id; })) {
            dialog_->RemoveLine(id);
          }
        }
        dialog_->PutLines(*lines);
        listsReadAgain_ += static_cast<int>(ids.size());
      },
      Qt::QueuedConnection);
}

void ListHistory::Delete(const HistoryLine& line) {
  // The completion callback keeps its own copy of the id and does not depend on `line`. `confirm`
  // refers to `line` itself, so it is valid only until Delete returns.
  const qint64 id = line.id;
  const auto confirm = [&line] {
    QString text = QString::fromUtf8("确定从运行记录中删除名单“%1”（%2导入，%3行）吗？")
                       .arg(line.fileName,
                            QDateTime::fromSecsSinceEpoch(line.importedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                       .arg(line.rows);
    if (line.unfinished > 0) {
      text += QString::fromUtf8("\n这份名单还有%1行未完成，删除后不能再载入继续。").arg(line.unfinished);
    }
    text += QString::fromUtf8("\n它已添加的买家仍会被“跳过已完成的买家”认出。");
    return AskOkCancel(text);
  };
  tasks_.DeleteRecordedList(id, confirm, [this, id] {
    if (dialog_) dialog_->RemoveLine(id);
  });
}

}  // namespace marlowen
