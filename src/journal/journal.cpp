#include "journal/journal.h"

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <thread>

#include "journal/journal_ops.h"
#include "journal/journal_store.h"
#include "platform/controls.h"

namespace marlowen {

namespace {

// An import of this many bytes of records wakes the writer; smaller tails are picked up
// by its periodic look or by the next status write.
constexpr std::size_t kImportWakeBytes = std::size_t{1} << 20;
// Records go into pieces of about this size, so a long queue never moves as a whole.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
// Imported rows a commit takes when no one waits for it: a worker's status write that comes
// during a long import waits for no more than this.
constexpr int kPullRowsPerCommit = 50000;

constexpr auto kWriterLook = std::chrono::milliseconds(200);

// A list's rows begin at this buyer-list row and run up to the next list's first row.
struct Segment {
  int firstRow = 0;
  std::int64_t listId = 0;
};

// What export needs of a row beyond its cells, kept whether or not the database works.
struct Detail {
  std::int64_t handledAt = 0;
  int tries = 0;
  int tag = -1;  // index into Impl::tags
};


}  // namespace

void AppendRecordedRows(const JournalList& list, ListControl& buyers) {
  for (const JournalRow& row : list.rows) {
    const int index = buyers.AppendRow();
    buyers.SetCellText(index, 0, row.number);
    buyers.SetCellText(index, 1, row.wangwangId);
    buyers.SetCellText(index, 2, row.addStatus);
    buyers.SetCellText(index, 3, row.tagStatus);
  }
}

std::string DefaultJournalPath() {
  // A relative XDG_DATA_HOME is no base folder: XDG's rules say to ignore it.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (dataHome != nullptr && dataHome[0] == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      const passwd* user = getpwuid(getuid());
      home = user != nullptr ? user->pw_dir : "/tmp";
    }
    base = std::string(home) + "/.local/share";
  }
  return base + "/marlowen/journal.sqlite3";
}

struct Journal::Impl {
  // Guards everything below but the store, which only the writer thread (and queries, under
  // storeMutex) touches.
  mutable std::mutex mutex;
  std::condition_variable wakeWriter;
  std::condition_variable committed;
  // Records for the writer, in order, in pieces: an import's pieces are moved in whole,
  // never copied into one growing buffer.
  std::vector<std::string> pending;
  std::size_t pendingBytes = 0;
  std::uint64_t lastTicket = 0;       // handed to the latest write that waits
  std::uint64_t committedTicket = 0;  // every write up to this one is on disk
  bool stopping = false;
  bool failed = false;
  bool failureReported = false;
  std::string failure;
  std::function<void(const std::string&)> onFailure;
  std::function<JournalTag()> tagSource;

  std::vector<Segment> segments;
  std::int64_t nextListId = 1;

  // An import's rows are read by the writer from the list itself, so the importing thread
  // copies nothing: rows below `complete` are written in full, rows below `pulled` are in
  // the database (or in the transaction under way).
  struct Pull {
    std::int64_t listId = 0;
    int firstRow = 0;
    int pulled = 0;
    int complete = 0;
    bool open = false;  // `complete` follows importComplete
  };
  std::vector<Pull> pulls;
  bool pullsClosed = false;  // an import ended: the writer takes its rest without waiting
  const ListControl* list = nullptr;

  // The open import. Only the importing thread, whose ID is set, writes the fields after
  // it; every other thread only compares the ID with its own.
  // pthread_self() is a plain register read, where a thread_local in position-independent
  // code costs a call on every cell.
  std::atomic<pthread_t> importThread{0};
  int importFirstRow = 0;
  std::atomic<int> importComplete{0};

  std::vector<Detail> details;
  std::vector<std::pair<std::string, std::string>> tags;  // tag ID, name

  std::mutex storeMutex;
  JournalStore store;
  std::thread writer;

  // Called with `mutex` held: the piece a record goes into.
  std::string& PendingPiece() {
    if (pending.empty() || pending.back().size() >= kPieceBytes) pending.emplace_back();
    return pending.back();
  }

  // Called with `mutex` held; returns the handler to call once it is released.
  std::function<void()> FailLocked(const std::string& reason) {
    if (!failed) {
      failed = true;
      failure = reason;
      pending.clear();
      pendingBytes = 0;
      pulls.clear();
    }
    committed.notify_all();
    if (failureReported || !onFailure) return {};
    failureReported = true;
    return [handler = onFailure, reason = failure] { handler(reason); };
  }

  void Fail(const std::string& reason) {
    std::function<void()> report;
    {
      std::lock_guard lock(mutex);
      report = FailLocked(reason);
    }
    if (report) report();
  }

  // Called with `mutex` held: the imported rows the next commit takes, at most `limit`.
  // While the import runs its rows are left alone unless a write waits: reading them
  // would contend with the importing thread for the list's lock.
  void TakePulls(std::vector<Pull>& tasks, int limit, bool someoneWaits) {
    tasks.clear();
    for (Pull& pull : pulls) {
      if (pull.open && !someoneWaits) continue;
      if (pull.open) pull.complete = std::max(pull.complete, importComplete.load(std::memory_order_relaxed));
      const int to = pull.complete - pull.pulled > limit ? pull.pulled + limit : pull.complete;
      if (to <= pull.pulled) continue;
      tasks.push_back({pull.listId, pull.firstRow, pull.pulled, to, false});
      limit -= to - pull.pulled;
      pull.pulled = to;
      if (limit <= 0) break;
    }
    std::erase_if(pulls, [](const Pull& p) { return !p.open && p.pulled >= p.complete; });
    pullsClosed = false;
  }

  bool PullsWaiting() const {
    for (const Pull& pull : pulls) {
      if (pull.pulled < pull.complete) return true;
    }
    return false;
  }

  void RunWriter() {
    std::vector<std::string> work;
    std::vector<Pull> tasks;
    bool more = false;
    for (;;) {
      std::uint64_t ticket = 0;
      {
        std::unique_lock lock(mutex);
        if (!more) {
          wakeWriter.wait_for(lock, kWriterLook, [this] {
            return stopping || failed || pullsClosed || lastTicket != committedTicket ||
                   pendingBytes >= kImportWakeBytes;
          });
        }
        if (failed) return;
        // The import goes in steps, so that a status write never waits behind a million
        // rows; at the end it goes at once.
        TakePulls(tasks, stopping ? std::numeric_limits<int>::max() : kPullRowsPerCommit,
                  lastTicket != committedTicket);
        more = PullsWaiting();
        if (pending.empty() && tasks.empty() && lastTicket == committedTicket) {
          if (stopping) return;
          continue;
        }
        work.clear();
        work.swap(pending);
        pendingBytes = 0;
        ticket = lastTicket;
      }
      // Everything handed in so far goes into one transaction: workers that write while
      // a commit is under way share the next one.
      std::size_t task = 0;
      int row = tasks.empty() ? 0 : tasks[0].pulled;
      const auto nextImported = [&](JournalStore::ImportedRow& out) {
        while (task < tasks.size() && row >= tasks[task].complete) {
          if (++task < tasks.size()) row = tasks[task].pulled;
        }
        if (task == tasks.size()) return false;
        out.list = tasks[task].listId;
        out.row = row - tasks[task].firstRow;
        out.number = list->CellText(row, 0);
        out.wangwangId = list->CellText(row, 1);
        ++row;
        return true;
      };
      std::string error;
      {
        std::lock_guard storeLock(storeMutex);
        error = store.Apply(nextImported, work);
      }
      if (!error.empty()) {
        Fail(error);
        return;
      }
      std::lock_guard lock(mutex);
      committedTicket = ticket;
      committed.notify_all();
    }
  }

  // Called with `mutex` held.
  const Segment* SegmentOf(int row) const {
    auto after = std::upper_bound(segments.begin(), segments.end(), row,
                                  [](int r, const Segment& s) { return r < s.firstRow; });
    if (after == segments.begin()) return nullptr;
    return &*(after - 1);
  }

  int TagIndex(const std::string& id, const std::string& name) {
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (tags[i].first == id && tags[i].second == name) return static_cast<int>(i);
    }
    tags.emplace_back(id, name);
    return static_cast<int>(tags.size() - 1);
  }

  bool OnImportThread() const { return importThread.load(std::memory_order_acquire) == pthread_self(); }

  // On the importing thread: the import's rows are all written; the writer takes the rest.
  void CloseImport() {
    if (!OnImportThread()) return;
    {
      std::lock_guard lock(mutex);
      for (Pull& pull : pulls) {
        if (!pull.open) continue;
        pull.open = false;
        pull.complete = list->RowCount();
      }
      pullsClosed = true;
    }
    importThread.store(0, std::memory_order_release);
    wakeWriter.notify_one();
  }

  Detail& DetailOf(int row) {
    if (details.size() <= static_cast<std::size_t>(row)) details.resize(static_cast<std::size_t>(row) + 1);
    return details[static_cast<std::size_t>(row)];
  }
};

Journal::Journal(const std::string& path) : impl_(std::make_unique<Impl>()) {
  const std::string error = impl_->store.Open(path);
  if (!error.empty()) {
    impl_->failed = true;
    impl_->failure = error;
    return;
  }
  impl_->nextListId = impl_->store.LargestListId() + 1;
  impl_->writer = std::thread([impl = impl_.get()] { impl->RunWriter(); });
}

Journal::~Journal() {
  impl_->CloseImport();
  {
    std::lock_guard lock(impl_->mutex);
    // The writer ends once everything handed in, the import's rows too, is committed.
    impl_->stopping = true;
  }
  impl_->wakeWriter.notify_all();
  if (impl_->writer.joinable()) impl_->writer.join();
}

bool Journal::Ok() const {
  std::lock_guard lock(impl_->mutex);
  return !impl_->failed;
}

std::string Journal::FailureReason() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->failure;
}

void Journal::SetFailureHandler(std::function<void(const std::string& reason)> handler) {
  std::function<void()> report;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->onFailure = std::move(handler);
    if (impl_->failed) report = impl_->FailLocked(impl_->failure);
  }
  if (report) report();
}

void Journal::SetTagSource(std::function<JournalTag()> currentTag) {
  std::lock_guard lock(impl_->mutex);
  impl_->tagSource = std::move(currentTag);
}

void Journal::BeginList(const std::string& fileName, const std::string& loginName, int firstRow) {
  impl_->CloseImport();
  std::lock_guard lock(impl_->mutex);
  if (impl_->failed) return;
  const std::int64_t id = impl_->nextListId++;
  // Rows are only appended, so a new list begins after every list before it.
  std::erase_if(impl_->segments, [firstRow](const Segment& s) { return s.firstRow >= firstRow; });
  impl_->segments.push_back({firstRow, id});
  journal_ops::AppendList(impl_->PendingPiece(), id, std::time(nullptr), fileName, loginName);
  // Without a watched list the import's cells come as records, like any other write.
  if (impl_->list == nullptr) return;
  impl_->importFirstRow = firstRow;
  impl_->importComplete.store(firstRow, std::memory_order_relaxed);
  impl_->pulls.push_back({id, firstRow, firstRow, firstRow, true});
  impl_->importThread.store(pthread_self(), std::memory_order_release);
}

void Journal::FinishImport() { impl_->CloseImport(); }

std::optional<JournalList> Journal::LastUnfinishedList() {
  Flush();
  std::string error;
  std::optional<JournalList> list;
  {
    std::lock_guard storeLock(impl_->storeMutex);
    list = impl_->store.LastUnfinishedList(error);
  }
  if (!error.empty()) impl_->Fail(error);
  return list;
}

UnfinishedWork Journal::Unfinished() {
  Flush();
  std::string error;
  UnfinishedWork work;
  {
    std::lock_guard storeLock(impl_->storeMutex);
    work = impl_->store.Unfinished(error);
  }
  if (!error.empty()) impl_->Fail(error);
  return work;
}

void Journal::ResumeList(const JournalList& list, int firstRow) {
  impl_->CloseImport();
  std::lock_guard lock(impl_->mutex);
  // What the list's filling wrote is replaced by what was recorded.
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    const JournalRow& row = list.rows[i];
    Detail& detail = impl_->DetailOf(firstRow + static_cast<int>(i));
    detail.handledAt = row.handledAt;
    detail.tries = row.tries;
    detail.tag = row.tagId.empty() && row.tagName.empty() ? -1 : impl_->TagIndex(row.tagId, row.tagName);
  }
  if (impl_->failed) return;
  std::erase_if(impl_->segments, [firstRow](const Segment& s) { return s.firstRow >= firstRow; });
  impl_->segments.push_back({firstRow, list.id});
}

void Journal::OnCellWritten(int row, int cell, const std::string& text) {
  using journal_ops::Kind;
  // The import's own cells, a million of them at times: the writer reads them from the
  // list later. The import fills a row before it appends the next, so every row below
  // this one is complete.
  if (cell < 2 && impl_->OnImportThread() && row >= impl_->importFirstRow) {
    if (row > impl_->importComplete.load(std::memory_order_relaxed)) {
      impl_->importComplete.store(row, std::memory_order_relaxed);
    }
    return;
  }
  // Read on the writing thread before the journal's lock is taken: the tag box has a
  // lock of its own.
  JournalTag tag;
  std::function<JournalTag()> tagSource;
  if (cell == 3) {
    {
      std::lock_guard lock(impl_->mutex);
      tagSource = impl_->tagSource;
    }
    if (tagSource) tag = tagSource();
  }
  const std::string& tagName = tag.name;
  const std::string& tagId = tag.id;

  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(impl_->mutex);
    const bool importing = impl_->OnImportThread();
    // An import's statuses and an emptied cell are no handling: no time, no try.
    const std::int64_t now = importing || text.empty() ? 0 : static_cast<std::int64_t>(std::time(nullptr));
    if (cell >= 2 && now != 0) {
      Detail& detail = impl_->DetailOf(row);
      detail.handledAt = now;
      if (cell == 3) {
        ++detail.tries;
        detail.tag = impl_->TagIndex(tagId, tagName);
      }
    }
    if (impl_->failed) return;
    const Segment* segment = impl_->SegmentOf(row);
    if (segment == nullptr) return;
    const std::int64_t index = row - segment->firstRow;
    switch (cell) {
      case 0:
      case 1: {
        std::string& piece = impl_->PendingPiece();
        journal_ops::AppendImportList(piece, segment->listId);
        journal_ops::AppendImportCell(piece, cell == 0 ? Kind::kNumber : Kind::kWangwang, index, text);
        break;
      }
      case 2: journal_ops::AppendAdd(impl_->PendingPiece(), segment->listId, index, now, text); break;
      case 3: journal_ops::AppendTag(impl_->PendingPiece(), segment->listId, index, now, text, tagId, tagName); break;
      default: return;
    }
    if (cell < 2 || importing) {
      if (impl_->pendingBytes < kImportWakeBytes) return;
    } else {
      ticket = ++impl_->lastTicket;
    }
  }
  impl_->wakeWriter.notify_one();
  if (ticket == 0) return;
  std::unique_lock lock(impl_->mutex);
  impl_->committed.wait(lock, [&] { return impl_->failed || impl_->committedTicket >= ticket; });
}

void Journal::SetImportSource(const ListControl& list) {
  std::lock_guard lock(impl_->mutex);
  impl_->list = &list;
}

void Journal::Watch(ListControl& list) {
  SetImportSource(list);
  list.SetCellWriteHandler([this](int row, int cell, const std::string& text) { OnCellWritten(row, cell, text); });
}

JournalRow Journal::RowDetails(int row) const {
  JournalRow out;
  std::lock_guard lock(impl_->mutex);
  if (row < 0 || static_cast<std::size_t>(row) >= impl_->details.size()) return out;
  const Detail& detail = impl_->details[static_cast<std::size_t>(row)];
  out.handledAt = detail.handledAt;
  out.tries = detail.tries;
  if (detail.tag >= 0) {
    out.tagId = impl_->tags[static_cast<std::size_t>(detail.tag)].first;
    out.tagName = impl_->tags[static_cast<std::size_t>(detail.tag)].second;
  }
  return out;
}

void Journal::Flush() {
  // Asked from the importing thread, the import's rows so far are all complete.
  if (impl_->OnImportThread() && impl_->list != nullptr) {
    impl_->importComplete.store(impl_->list->RowCount(), std::memory_order_relaxed);
  }
  std::unique_lock lock(impl_->mutex);
  // Each commit takes a step of the import's rows: wait until none is left.
  do {
    if (impl_->failed) return;
    const std::uint64_t ticket = ++impl_->lastTicket;
    impl_->wakeWriter.notify_one();
    impl_->committed.wait(lock, [&] { return impl_->failed || impl_->committedTicket >= ticket; });
  } while (!impl_->failed && impl_->PullsWaiting());
}

}  // namespace marlowen
