#include "app/program/list_history.h"

#include <QDateTime>
#include <memory>
#include <vector>

#include "app/program/run_record.h"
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
    if (!line.tags.isEmpty()) line.tags += QString::fromUtf8("、");
    line.tags += LocalToQString(tag);
  }
  line.shop = LocalToQString(list.shop);
  return line;
}

}  // namespace

ListHistory::ListHistory(RunRecord& record, QWidget& window)
    : record_(record), window_(window), reader_([this] { ReadPages(); }) {}

ListHistory::~ListHistory() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  reader_.join();
  if (dialog_) delete dialog_.data();
}

void ListHistory::Open() {
  if (!dialog_) {
    HistoryDialog::Commands commands;
    commands.load = [this](const HistoryLine& line) { record_.LoadRecordedList(line.id); };
    commands.exportList = [this](const HistoryLine& line) { record_.ExportRecordedList(line.id); };
    commands.remove = [this](const HistoryLine& line) { Delete(line); };
    const std::optional<std::string> shop = record_.CurrentShop();
    dialog_ = new HistoryDialog(&window_, shop ? LocalToQString(*shop) : QString(), std::move(commands));
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
  }
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
  // Read afresh: the lists may have changed since the dialog was last filled.
  dialog_->Clear();
  complete_ = false;
  {
    std::lock_guard lock(mutex_);
    ++asked_;
  }
  wake_.notify_all();
}

void ListHistory::ReadPages() {
  std::uint64_t reading = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || asked_ != reading; });
      if (stop_) return;
      reading = asked_;
    }
    // The lists and outcomes handed in so far are in what it reads.
    record_.Store().Flush();
    std::int64_t before = 0;
    for (int page = ListHistory::kFirstPage;; page = kPage) {
      std::vector<ListSummary> lists;
      const bool read = record_.Store().ReadListSummaries(before, page, lists);
      const bool end = !read || static_cast<int>(lists.size()) < page;
      if (!lists.empty()) before = lists.back().id;
      auto lines = std::make_shared<std::vector<HistoryLine>>();
      lines->reserve(lists.size());
      for (const ListSummary& list : lists) lines->push_back(LineOf(list));
      QMetaObject::invokeMethod(
          this,
          [this, reading, lines, end] {
            std::lock_guard lock(mutex_);
            if (!dialog_ || reading != asked_) return;
            dialog_->AddLines(*lines);
            if (end) {
              dialog_->SetComplete();
              complete_ = true;
            }
          },
          Qt::QueuedConnection);
      if (end) break;
      std::lock_guard lock(mutex_);
      if (stop_ || asked_ != reading) break;
    }
  }
}

void ListHistory::Delete(const HistoryLine& line) {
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
  record_.DeleteRecordedList(id, confirm, [this, id] {
    if (dialog_) dialog_->RemoveLine(id);
  });
}

}  // namespace marlowen
