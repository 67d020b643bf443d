#include "journal/journal.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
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

// "name&*id|", as the tag box holds it.
std::pair<std::string, std::string> SplitTagItem(const std::string& item) {
  const std::size_t amp = item.find('&');
  if (amp == std::string::npos) return {item, {}};
  const std::size_t star = item.find('*', amp);
  if (star == std::string::npos) return {item.substr(0, amp), {}};
  const std::size_t bar = item.find('|', star + 1);
  return {item.substr(0, amp), item.substr(star + 1, bar == std::string::npos ? bar : bar - star - 1)};
}

}  // namespace

std::string DefaultJournalPath() {
  // The base directory specification ignores a relative XDG_DATA_HOME.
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
  std::string pending;
  std::uint64_t lastTicket = 0;       // handed to the latest write that waits
  std::uint64_t committedTicket = 0;  // every write up to this one is on disk
  bool stopping = false;
  bool failed = false;
  bool failureReported = false;
  std::string failure;
  std::function<void(const std::string&)> onFailure;
  std::function<std::string()> tagSource;

  std::vector<Segment> segments;
  std::thread::id importThread;
  bool importOpen = false;
  std::int64_t nextListId = 1;

  std::vector<Detail> details;
  std::vector<std::pair<std::string, std::string>> tags;  // tag ID, name

  std::mutex storeMutex;
  JournalStore store;
  std::thread writer;

  // Called with `mutex` held; returns the handler to call once it is released.
  std::function<void()> FailLocked(const std::string& reason) {
    if (!failed) {
      failed = true;
      failure = reason;
      pending.clear();
      pending.shrink_to_fit();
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

  void RunWriter() {
    std::string work;
    for (;;) {
      std::uint64_t ticket = 0;
      {
        std::unique_lock lock(mutex);
        wakeWriter.wait_for(lock, kWriterLook, [this] {
          return stopping || failed || lastTicket != committedTicket || pending.size() >= kImportWakeBytes;
        });
        if (failed) return;
        if (pending.empty() && lastTicket == committedTicket) {
          if (stopping) return;
          continue;
        }
        work.clear();
        work.swap(pending);
        ticket = lastTicket;
      }
      // Everything handed in so far goes into one transaction: workers that write while
      // a commit is under way share the next one.
      std::string error;
      if (!work.empty()) {
        std::lock_guard storeLock(storeMutex);
        error = store.Apply(work);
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
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // The last records of an import are committed too.
    if (!impl_->pending.empty()) ++impl_->lastTicket;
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

void Journal::SetTagSource(std::function<std::string()> currentTagItem) {
  std::lock_guard lock(impl_->mutex);
  impl_->tagSource = std::move(currentTagItem);
}

void Journal::BeginList(const std::string& fileName, const std::string& loginName, int firstRow) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->failed) return;
  const std::int64_t id = impl_->nextListId++;
  // Rows are only appended, so a new list begins after every list before it.
  std::erase_if(impl_->segments, [firstRow](const Segment& s) { return s.firstRow >= firstRow; });
  impl_->segments.push_back({firstRow, id});
  impl_->importThread = std::this_thread::get_id();
  impl_->importOpen = true;
  journal_ops::Append(impl_->pending, journal_ops::Kind::kList, id, 0, std::time(nullptr), fileName, loginName);
}

void Journal::FinishImport() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->importOpen = false;
    if (impl_->failed || impl_->pending.empty()) return;
    // Committed soon, without anyone waiting for it.
    ++impl_->lastTicket;
  }
  impl_->wakeWriter.notify_all();
}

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
  std::lock_guard lock(impl_->mutex);
  impl_->importOpen = false;
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    const JournalRow& row = list.rows[i];
    if (row.handledAt == 0 && row.tries == 0 && row.tagId.empty() && row.tagName.empty()) continue;
    Detail& detail = impl_->DetailOf(firstRow + static_cast<int>(i));
    detail.handledAt = row.handledAt;
    detail.tries = row.tries;
    detail.tag = impl_->TagIndex(row.tagId, row.tagName);
  }
  if (impl_->failed) return;
  std::erase_if(impl_->segments, [firstRow](const Segment& s) { return s.firstRow >= firstRow; });
  impl_->segments.push_back({firstRow, list.id});
}

void Journal::OnCellWritten(int row, int cell, const std::string& text) {
  using journal_ops::Kind;
  // Read on the writing thread before the journal's lock is taken: the tag box has a
  // lock of its own.
  std::string tagItem;
  std::function<std::string()> tagSource;
  if (cell == 3) {
    {
      std::lock_guard lock(impl_->mutex);
      tagSource = impl_->tagSource;
    }
    if (tagSource) tagItem = tagSource();
  }
  const auto [tagName, tagId] = SplitTagItem(tagItem);

  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(impl_->mutex);
    const bool importing = impl_->importOpen && impl_->importThread == std::this_thread::get_id();
    const std::int64_t now = importing ? 0 : static_cast<std::int64_t>(std::time(nullptr));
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
      case 0: journal_ops::Append(impl_->pending, Kind::kNumber, segment->listId, index, 0, text); break;
      case 1: journal_ops::Append(impl_->pending, Kind::kWangwang, segment->listId, index, 0, text); break;
      case 2: journal_ops::Append(impl_->pending, Kind::kAdd, segment->listId, index, now, text); break;
      case 3:
        journal_ops::Append(impl_->pending, Kind::kTag, segment->listId, index, now, text, tagId, tagName);
        break;
      default: return;
    }
    if (cell < 2 || importing) {
      if (impl_->pending.size() < kImportWakeBytes) return;
    } else {
      ticket = ++impl_->lastTicket;
    }
  }
  impl_->wakeWriter.notify_one();
  if (ticket == 0) return;
  std::unique_lock lock(impl_->mutex);
  impl_->committed.wait(lock, [&] { return impl_->failed || impl_->committedTicket >= ticket; });
}

void Journal::Watch(ListControl& list) {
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
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->failed) return;
    ticket = ++impl_->lastTicket;
  }
  impl_->wakeWriter.notify_one();
  std::unique_lock lock(impl_->mutex);
  impl_->committed.wait(lock, [&] { return impl_->failed || impl_->committedTicket >= ticket; });
}

}  // namespace marlowen
