#include "journal/journal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "journal/journal_ops.h"
#include "journal/journal_store.h"
#include "journal/known_buyers.h"
#include "platform/controls.h"
#include "platform/result.h"
#include "platform/user_folders.h"

namespace marlowen {

namespace {

// An import's records go to the writer in pieces of about this size, so a long queue never
// moves as a whole and the importing thread takes the lock once a piece.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
// A commit takes at most this much of an import when no one waits for the end: a worker's
// outcome that comes during a long import waits for no more than a step of it.
constexpr std::size_t kCommitBytes = std::size_t{2} << 20;
// Pieces the writer is done with are kept for the importing thread to fill again, up to a
// commit's worth: a new piece was fresh memory, each of its pages a fault on the window's
// thread, and freed on the writer's, which gave the pages back to the system.
constexpr std::size_t kSparePieces = kCommitBytes / kPieceBytes;
constexpr std::size_t kPieceRoom = kPieceBytes + 1024;

constexpr auto kWriterLook = std::chrono::milliseconds(200);

// "标签成功" in the local code page: the tag step put the member into its tag.
constexpr std::string_view kTaggedText = "\xB1\xEA\xC7\xA9\xB3\xC9\xB9\xA6";

// From this buyer-list row up to the next segment's first row, the rows of a list, one
// after the other from `firstIndex` on. A list whose recorded rows have gaps is loaded
// back as one segment per run of rows without one.
struct Segment {
  int firstRow = 0;
  std::int64_t listId = 0;
  std::int64_t firstIndex = 0;

  std::int64_t IndexOf(int row) const { return firstIndex + (row - firstRow); }
};

// What export needs of a row beyond its cells, kept whether or not the database works.
struct Detail {
  std::int64_t handledAt = 0;
  int tries = 0;
  int tag = -1;  // index into Impl::tags
};

// A skip as a run handed it in, written a step at a time behind every record that waits:
// a million skipped rows take seconds to save, and a worker's outcome must not wait for
// them. A row of it whose worker's outcome came later is left out: the outcome holds.
struct SkipBatch {
  struct Row {
    std::int64_t list;  // where the record keeps it
    std::int64_t index;
  };
  std::uint64_t change = 0;  // Impl::rowChanges when it came
  std::int64_t time = 0;
  std::string addText;
  std::string tagText;
  TagChoice tag;
  std::vector<Row> rows;
  std::size_t taken = 0;  // the rows before this one are with the writer
};

// A row as the record keeps it: its list and its index there. The buyer list's rows move
// when the seller takes some out; these never do.
struct RecordedRow {
  std::int64_t list = 0;
  std::int64_t index = 0;
  bool operator==(const RecordedRow&) const = default;
};

struct RecordedRowHash {
  std::size_t operator()(const RecordedRow& row) const {
    return std::hash<std::int64_t>()(row.list) * 31 + std::hash<std::int64_t>()(row.index);
  }
};

std::int64_t SystemTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string UtcText(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// Whether the clock may judge what is past its time; says on one line why not.
bool ClockFitsRecord(std::int64_t now, std::int64_t newest) {
  constexpr std::int64_t kAheadSeconds = std::int64_t{Journal::kClockAheadDays} * 24 * 60 * 60;
  if (newest == 0 || (now >= newest && now - newest <= kAheadSeconds)) return true;
  const char* line = now < newest ? "任务记录：电脑时钟 %s 早于记录中最新的时间 %s，这次不清理过期的记录\n"
                                   : "任务记录：电脑时钟 %s 比记录中最新的时间 %s 晚一周以上，这次不清理过期的记录\n";
  std::fprintf(stderr, line, UtcText(now).c_str(), UtcText(newest).c_str());
  return false;
}

}  // namespace

std::string DefaultJournalPath() { return UserDataFolder() + "/marlowen/journal.sqlite3"; }

struct Journal::Impl {
  // Guards everything below but the store, which only the writer thread (and queries, under
  // storeMutex) touches.
  mutable std::mutex mutex;
  std::condition_variable wakeWriter;
  std::condition_variable committed;
  // Records for the writer, in pieces: lists and outcomes, taken whole by every commit, and
  // imported rows and rows taken out, in the order handed in, taken a step at a time. Rows
  // and outcomes are both written as upserts that leave each other's columns alone, so an
  // outcome may overtake its row's import.
  std::vector<std::string> pending;
  std::vector<std::string> imports;
  std::size_t importBytes = 0;
  std::deque<SkipBatch> skips;
  std::uint64_t rowChanges = 0;  // counts outcomes and skips as they come
  // While skips wait to be saved: the recorded rows a worker wrote since, with rowChanges
  // then. Kept only then, so a list of millions costs nothing for it.
  std::unordered_map<RecordedRow, std::uint64_t, RecordedRowHash> outcomesDuringSkips;
  // Writes that someone waits for are numbered as they are queued.
  std::uint64_t lastAwaited = 0;   // the latest one's number
  std::uint64_t lastCommitted = 0;  // every write up to this number is on disk
  bool writing = false;             // the writer holds records taken from the queues, not yet on disk
  // The store opens on the writer's thread: bringing an older record up to date takes
  // seconds a year of lists, which the window must not wait for.
  bool ready = false;  // the store is open, or the record failed
  std::condition_variable opened;
  // How far bringing the record up to date is, in thousandths; -1 when it is not going on.
  std::atomic<int> migrationPermille{-1};
  // The program ends: an opening still going on is given up, to be done at the next start.
  std::atomic<bool> cancelOpening{false};
  bool stopping = false;
  bool failed = false;
  bool failureReported = false;
  std::string failure;
  std::function<void(const std::string&)> onFailure;
  // Held while the handler runs, so that replacing it waits for a call under way.
  std::mutex changeMutex;
  std::function<void(const std::vector<std::int64_t>&)> onListChange;

  std::vector<Segment> segments;
  std::int64_t nextListId = 1;

  // The open import. Only the importing thread, whose ID is set, touches the fields after
  // it; every other thread only compares the ID with its own. The ID is a plain register
  // read, where a thread_local in position-independent code costs a call a row.
  std::atomic<std::thread::id> importThread;
  std::int64_t importList = 0;
  int importFirstRow = 0;
  std::string importPiece;
  // Emptied import pieces, their room kept.
  std::vector<std::string> sparePieces;

  std::vector<Detail> details;
  std::vector<TagChoice> tags;
  std::map<std::string, std::string> settings;
  std::map<std::string, std::set<std::string>> fullTags;  // tag IDs by shop

  JournalClock clock;
  std::mutex storeMutex;
  JournalStore store;
  std::thread writer;
  std::mutex lookupMutex;
  KnownBuyerLookup lookup;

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
      imports.clear();
      importBytes = 0;
      skips.clear();
      outcomesDuringSkips.clear();
      sparePieces.clear();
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

  // Called with `mutex` held: every list and outcome, then the skips' and the imports'
  // front, up to about `limit` bytes of them. Skips go after the outcomes: an outcome
  // queued before a skip of its row is committed before it, and one queued after leaves
  // that row out of the skip.
  void TakePending(std::vector<std::string>& work, std::size_t limit) {
    work.clear();
    std::move(pending.begin(), pending.end(), std::back_inserter(work));
    pending.clear();
    std::size_t taken = TakeSkips(work, limit);
    std::size_t count = 0;
    while (count < imports.size() && (taken == 0 || taken + imports[count].size() <= limit)) {
      taken += imports[count].size();
      ++count;
    }
    std::move(imports.begin(), imports.begin() + static_cast<std::ptrdiff_t>(count), std::back_inserter(work));
    imports.erase(imports.begin(), imports.begin() + static_cast<std::ptrdiff_t>(count));
    importBytes -= taken;
  }

  // Called with `mutex` held: the skips' front, up to about `limit` bytes, as one piece;
  // returns its size.
  std::size_t TakeSkips(std::vector<std::string>& work, std::size_t limit) {
    std::string piece;
    while (!skips.empty() && piece.size() < limit) {
      SkipBatch& batch = skips.front();
      for (; batch.taken < batch.rows.size() && piece.size() < limit; ++batch.taken) {
        const SkipBatch::Row& r = batch.rows[batch.taken];
        const auto outcome = outcomesDuringSkips.find({r.list, r.index});
        if (outcome != outcomesDuringSkips.end() && outcome->second > batch.change) continue;
        journal_ops::AppendSkipped(piece, r.list, r.index, batch.time, batch.addText, batch.tagText, batch.tag.id,
                                   batch.tag.name);
      }
      if (batch.taken == batch.rows.size()) skips.pop_front();
    }
    if (skips.empty()) outcomesDuringSkips.clear();
    const std::size_t size = piece.size();
    if (size > 0) work.push_back(std::move(piece));
    return size;
  }

  // Once the store's file is open: brings it up to date and reads what the journal keeps
  // of it. On the writer's thread, before it writes anything, when that takes long.
  void FinishOpening(const std::string& path) {
    Result<> result = store.Finish([this](double done) {
      migrationPermille.store(static_cast<int>(done * 1000), std::memory_order_relaxed);
      return !cancelOpening.load(std::memory_order_relaxed);
    });
    migrationPermille.store(-1, std::memory_order_relaxed);
    std::map<std::string, std::string> read;
    std::map<std::string, std::set<std::string>> readFullTags;
    if (result) {
      if (Result<std::map<std::string, std::string>> kept = store.ReadSettings()) {
        read = std::move(*kept);
      } else {
        result = Failure(std::move(kept.error()));
      }
    }
    if (result) {
      if (Result<std::map<std::string, std::set<std::string>>> kept = store.ReadFullTags()) {
        readFullTags = std::move(*kept);
      } else {
        result = Failure(std::move(kept.error()));
      }
    }
    if (result) result = lookup.Open(path);
    std::function<void()> report;
    {
      std::lock_guard lock(mutex);
      if (result) {
        settings = std::move(read);
        fullTags = std::move(readFullTags);
        nextListId = store.LargestListId() + 1;
      } else {
        // An opening given up at the end is no failure to tell the seller of.
        if (cancelOpening) failureReported = true;
        report = FailLocked(result.error());
      }
      ready = true;
    }
    opened.notify_all();
    if (report) report();
  }

  // Returns once the store is open or the record failed.
  void WaitOpen(std::unique_lock<std::mutex>& lock) {
    opened.wait(lock, [this] { return ready; });
  }
  void WaitOpen() {
    std::unique_lock lock(mutex);
    WaitOpen(lock);
  }
  bool Opened() {
    std::lock_guard lock(mutex);
    return ready;
  }

  void RunWriter(const std::string& path) {
    if (!Opened()) FinishOpening(path);
    std::vector<std::string> work;
    // Removing what the record no longer keeps, a step at a time, by a clock that fits it.
    bool tidy = false;
    {
      Result<std::int64_t> newest;
      {
        std::lock_guard storeLock(storeMutex);
        newest = store.NewestTime();
      }
      if (!newest) {
        Fail(newest.error());
        return;
      }
      tidy = ClockFitsRecord(clock(), *newest);
    }
    std::vector<std::int64_t> changed;
    for (;;) {
      std::uint64_t awaited = 0;
      changed.clear();
      {
        std::unique_lock lock(mutex);
        if (!tidy && imports.empty() && skips.empty()) {
          wakeWriter.wait_for(lock, kWriterLook, [this] {
            return stopping || failed || lastAwaited != lastCommitted || !pending.empty() || importBytes >= kPieceBytes ||
                   !skips.empty();
          });
        }
        if (failed) return;
        // The end takes the rest at once; otherwise an import and a skip go in steps.
        TakePending(work, stopping ? std::numeric_limits<std::size_t>::max() : kCommitBytes);
        awaited = lastAwaited;
        writing = !work.empty();
        if (work.empty()) {
          if (stopping) return;
          if (!tidy) {
            lastCommitted = awaited;
            committed.notify_all();
            continue;
          }
        }
      }
      Result<> written;
      {
        std::lock_guard storeLock(storeMutex);
        if (!work.empty()) {
          written = store.Apply(work, &changed);
        } else if (Result<bool> more = store.RemoveStep(clock(), &changed)) {
          tidy = *more;
        } else {
          written = Failure(std::move(more.error()));
        }
      }
      if (!written) {
        Fail(written.error());
        return;
      }
      // Told before the commit is: whoever waited for it finds its lists named.
      if (!changed.empty()) {
        std::lock_guard changeLock(changeMutex);
        if (onListChange) onListChange(changed);
      }
      std::lock_guard lock(mutex);
      lastCommitted = awaited;
      writing = false;
      KeepSpares(work);
      committed.notify_all();
    }
  }

  // Called with `mutex` held: the import pieces of a commit go back to the importing thread.
  void KeepSpares(std::vector<std::string>& work) {
    for (std::string& piece : work) {
      if (sparePieces.size() >= kSparePieces) return;
      if (piece.capacity() < kPieceRoom || piece.capacity() > 2 * kPieceRoom) continue;
      piece.clear();
      sparePieces.push_back(std::move(piece));
    }
  }

  // Called with `mutex` held.
  const Segment* SegmentOf(int row) const {
    auto after = std::upper_bound(segments.begin(), segments.end(), row,
                                  [](int r, const Segment& s) { return r < s.firstRow; });
    if (after == segments.begin()) return nullptr;
    return &*(after - 1);
  }

  // Called with `mutex` held.
  bool BoundTo(std::int64_t listId) const {
    return std::any_of(segments.begin(), segments.end(), [listId](const Segment& s) { return s.listId == listId; });
  }

  void BindSegment(int firstRow, std::int64_t listId, std::int64_t firstIndex = 0) {
    // Rows are only appended, so a new list begins after every list before it.
    std::erase_if(segments, [firstRow](const Segment& s) { return s.firstRow >= firstRow; });
    segments.push_back({firstRow, listId, firstIndex});
  }

  // Called with `mutex` held: the buyer-list rows of `ranges` (ascending, apart) are gone and
  // the rows after them moved up. Their recorded rows go to the writer to be taken out,
  // behind every import and skip handed in before, which would otherwise bring them back;
  // the rows that stay keep their recorded rows.
  void TakeOutRows(const std::vector<RowRange>& ranges) {
    if (ranges.empty()) return;
    // How many rows were taken out below `row`, for a row that stays.
    std::vector<std::int64_t> takenBefore(ranges.size() + 1, 0);
    for (std::size_t i = 0; i < ranges.size(); ++i) takenBefore[i + 1] = takenBefore[i] + ranges[i].Count();
    const auto movedTo = [&](std::int64_t row) {
      const auto below = std::partition_point(ranges.begin(), ranges.end(), [row](const RowRange& r) { return r.last < row; });
      return static_cast<int>(row - takenBefore[static_cast<std::size_t>(below - ranges.begin())]);
    };
    std::string records;
    std::vector<Segment> moved;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Segment& segment = segments[i];
      const auto indexOf = [&](std::int64_t row) { return segment.firstIndex + (row - segment.firstRow); };
      // The last segment goes on past the list's end.
      const std::int64_t end =
          i + 1 < segments.size() ? segments[i + 1].firstRow : std::numeric_limits<std::int64_t>::max();
      std::int64_t at = segment.firstRow;
      auto range = std::partition_point(ranges.begin(), ranges.end(), [at](const RowRange& r) { return r.last < at; });
      for (; range != ranges.end() && range->first < end; ++range) {
        if (range->first > at) moved.push_back({movedTo(at), segment.listId, indexOf(at)});
        const std::int64_t from = std::max<std::int64_t>(range->first, at);
        at = std::min<std::int64_t>(std::int64_t{range->last} + 1, end);
        journal_ops::AppendDeleted(records, segment.listId, indexOf(from), indexOf(at));
      }
      if (at < end) moved.push_back({movedTo(at), segment.listId, indexOf(at)});
    }
    segments = std::move(moved);
    if (!failed && !records.empty()) {
      importBytes += records.size();
      imports.push_back(std::move(records));
    }
    // The details move up with their rows.
    std::size_t to = static_cast<std::size_t>(ranges.front().first);
    for (std::size_t i = 0; i < ranges.size() && to < details.size(); ++i) {
      const std::size_t keepEnd = i + 1 < ranges.size() ? static_cast<std::size_t>(ranges[i + 1].first) : details.size();
      for (std::size_t from = static_cast<std::size_t>(ranges[i].last) + 1; from < keepEnd && from < details.size();
           ++from, ++to) {
        details[to] = details[from];
      }
    }
    if (to < details.size()) details.resize(to);
  }

  int TagIndex(const TagChoice& tag) {
    const auto found = std::find(tags.begin(), tags.end(), tag);
    if (found != tags.end()) return static_cast<int>(found - tags.begin());
    tags.push_back(tag);
    return static_cast<int>(tags.size() - 1);
  }

  Detail& DetailOf(int row) {
    if (details.size() <= static_cast<std::size_t>(row)) details.resize(static_cast<std::size_t>(row) + 1);
    return details[static_cast<std::size_t>(row)];
  }

  bool OnImportThread() const { return importThread.load(std::memory_order_acquire) == std::this_thread::get_id(); }

  // On the importing thread, with `mutex` held: the rows gathered so far go to the writer.
  void HandInImportPiece() {
    if (importPiece.empty()) return;
    if (failed) {
      importPiece.clear();
      return;
    }
    importBytes += importPiece.size();
    imports.push_back(std::move(importPiece));
    importPiece = std::string();
    if (!sparePieces.empty()) {
      importPiece = std::move(sparePieces.back());
      sparePieces.pop_back();
    }
  }

  // On the importing thread. `whole`: the import ended and its list counts from now on.
  void CloseImport(bool whole) {
    if (!OnImportThread()) return;
    {
      std::lock_guard lock(mutex);
      // The list counts once its last row is in: the mark goes behind the rows.
      if (whole) journal_ops::AppendWhole(importPiece, importList);
      HandInImportPiece();
    }
    importThread.store(std::thread::id{}, std::memory_order_release);
    wakeWriter.notify_one();
  }

  // Queues a record that the caller waits for; returns its number (0: nothing to wait for).
  template <typename Append>
  std::uint64_t QueueAwaited(Append append) {
    if (failed) return 0;
    append(PendingPiece());
    return ++lastAwaited;
  }

  // Called with `mutex` held: the marketplace put a member into `tag`, so it has room
  // again, whatever a run found before.
  void NoteRoomInTag(std::string& records, const std::string& shop, const TagChoice& tag) {
    const auto known = fullTags.find(shop);
    if (known == fullTags.end() || known->second.erase(tag.id) == 0) return;
    if (known->second.empty()) fullTags.erase(known);
    journal_ops::AppendFullTag(records, shop, tag.id, tag.name, false, clock());
  }

  // Queues the outcomes as one write and returns once it is committed.
  void WriteOutcomes(std::initializer_list<const RowOutcome*> outcomes) {
    const std::int64_t now = clock();
    std::uint64_t awaited = 0;
    {
      std::lock_guard lock(mutex);
      std::string records;
      for (const RowOutcome* outcome : outcomes) {
        const bool reasonOnly = outcome->step == RowStep::kTradeCard || outcome->text.empty();
        if (reasonOnly && outcome->reason.empty()) continue;
        if (reasonOnly) {
          // A row that ended before any cell of it was written keeps its cells and their
          // details: only why it ended goes in.
          if (const Segment* segment = SegmentOf(outcome->row); segment != nullptr) {
            journal_ops::AppendReason(records, segment->listId, segment->IndexOf(outcome->row), outcome->reason);
          }
          continue;
        }
        const bool tagStep = outcome->step == RowStep::kMemberGroup;
        if (tagStep && outcome->text == kTaggedText) NoteRoomInTag(records, ShopOf(outcome->loginName), outcome->tag);
        Detail& detail = DetailOf(outcome->row);
        detail.handledAt = now;
        if (tagStep) {
          ++detail.tries;
          detail.tag = TagIndex(outcome->tag);
        }
        const Segment* segment = SegmentOf(outcome->row);
        if (segment == nullptr) continue;
        const std::int64_t index = segment->IndexOf(outcome->row);
        if (!skips.empty()) outcomesDuringSkips[{segment->listId, index}] = ++rowChanges;
        const std::string shop = ShopOf(outcome->loginName);
        if (tagStep) {
          journal_ops::AppendTag(records, segment->listId, index, now, outcome->text, outcome->tag.id,
                                 outcome->tag.name, shop, outcome->reason);
        } else {
          journal_ops::AppendAdd(records, segment->listId, index, now, outcome->text, shop, outcome->reason);
        }
      }
      if (records.empty()) return;
      // Queued at once, so that one commit takes them all: they land together or not at all.
      awaited = QueueAwaited([&](std::string& piece) { piece += records; });
    }
    if (awaited == 0) return;
    wakeWriter.notify_one();
    std::unique_lock lock(mutex);
    committed.wait(lock, [&] { return failed || lastCommitted >= awaited; });
  }
};

Journal::Journal(const std::string& path, JournalClock clock) : impl_(std::make_unique<Impl>()) {
  impl_->clock = clock ? std::move(clock) : JournalClock(SystemTime);
  // A record of this version, or one not made yet, opens in moments; only bringing an older
  // one up to date goes to the writer's thread.
  if (Result<> opened = impl_->store.Open(path, kKeepFinishedDays); !opened) {
    impl_->failed = true;
    impl_->failure = std::move(opened.error());
    impl_->ready = true;
    return;
  }
  if (!impl_->store.Outdated() || impl_->store.New()) impl_->FinishOpening(path);
  if (impl_->failed) return;
  try {
    impl_->writer = std::thread([impl = impl_.get(), path] { impl->RunWriter(path); });
  } catch (const std::system_error& error) {
    std::lock_guard lock(impl_->mutex);
    std::fprintf(stderr, "run record: no writer thread: %s\n", error.what());
    impl_->FailLocked("无法启动任务记录（系统资源不足，请关掉别的程序后重新打开程序）");
    impl_->ready = true;
  }
}

Journal::~Journal() {
  {
    std::lock_guard lock(impl_->mutex);
    // The writer ends once everything handed in is committed. An import still open has not
    // ended: its list stays out of the record.
    impl_->stopping = true;
  }
  impl_->wakeWriter.notify_all();
  if (impl_->writer.joinable()) impl_->writer.join();
}

bool Journal::Opened() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ready;
}

std::optional<int> Journal::MigrationPercent() const {
  const int permille = impl_->migrationPermille.load(std::memory_order_relaxed);
  if (permille < 0) return std::nullopt;
  return permille / 10;
}

void Journal::WaitUntilOpened() { impl_->WaitOpen(); }

void Journal::CancelOpening() { impl_->cancelOpening = true; }

bool Journal::Ok() const {
  std::unique_lock lock(impl_->mutex);
  impl_->WaitOpen(lock);
  return !impl_->failed;
}

std::string Journal::FailureReason() const {
  std::unique_lock lock(impl_->mutex);
  impl_->WaitOpen(lock);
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

void Journal::BeginList(const std::string& fileName, const std::string& loginName, int firstRow) {
  impl_->CloseImport(false);
  std::unique_lock lock(impl_->mutex);
  // The list's number follows the record's last.
  impl_->WaitOpen(lock);
  if (impl_->failed) return;
  const std::int64_t id = impl_->nextListId++;
  impl_->BindSegment(firstRow, id);
  journal_ops::AppendList(impl_->PendingPiece(), id, impl_->clock(), fileName, loginName);
  impl_->importList = id;
  impl_->importFirstRow = firstRow;
  impl_->importPiece.reserve(kPieceRoom);
  impl_->importThread.store(std::this_thread::get_id(), std::memory_order_release);
}

void Journal::FinishImport() { impl_->CloseImport(true); }

void Journal::RowImported(int row, const ImportedRow& imported) {
  Impl& impl = *impl_;
  if (!impl.OnImportThread() || row < impl.importFirstRow) return;
  journal_ops::AppendImported(impl.importPiece, impl.importList, row - impl.importFirstRow, imported.number,
                              imported.wangwangId, imported.mark);
  if (impl.importPiece.size() < kPieceBytes) return;
  {
    std::lock_guard lock(impl.mutex);
    impl.HandInImportPiece();
  }
  impl.wakeWriter.notify_one();
  // Room for the next piece at once, when no spare one came: grown row by row, it was
  // copied over about twice.
  impl.importPiece.reserve(kPieceRoom);
}

void Journal::OutcomeWritten(const RowOutcome& outcome) { impl_->WriteOutcomes({&outcome}); }

void Journal::OutcomesWritten(const RowOutcome& update, const RowOutcome& group) {
  impl_->WriteOutcomes({&update, &group});
}

void Journal::RowsSkipped(const SkippedRows& skipped) {
  Impl& impl = *impl_;
  const std::int64_t now = impl.clock();
  {
    std::lock_guard lock(impl.mutex);
    const int tag = impl.TagIndex(skipped.tag);
    SkipBatch batch{++impl.rowChanges, now, skipped.addText, skipped.tagText, skipped.tag, {}, 0};
    batch.rows.reserve(skipped.rows.size());
    for (const int row : skipped.rows) {
      Detail& detail = impl.DetailOf(row);
      detail.handledAt = now;
      detail.tag = tag;
      const Segment* segment = impl.failed ? nullptr : impl.SegmentOf(row);
      if (segment != nullptr) batch.rows.push_back({segment->listId, segment->IndexOf(row)});
    }
    // Committed soon, waited for by no one.
    if (batch.rows.empty()) return;
    impl.skips.push_back(std::move(batch));
  }
  impl.wakeWriter.notify_one();
}

void Journal::RowsDeleted(const std::vector<RowRange>& ranges) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->TakeOutRows(ranges);
  }
  impl_->wakeWriter.notify_one();
}

void Journal::ListCleared() {
  std::lock_guard lock(impl_->mutex);
  // The recorded lists stay as they are; no row of the window is bound to them any more, so
  // nothing written to a row from now on lands in them, and no row inherits a tag or a time.
  impl_->segments.clear();
  impl_->details = {};
}

std::vector<bool> Journal::KnownDone(const std::string& loginName, const std::string& tagId,
                                     const std::vector<std::string>& wangwangIds) {
  if (!Ok()) return std::vector<bool>(wangwangIds.size(), false);
  Result<std::vector<bool>> known;
  {
    std::lock_guard lookupLock(impl_->lookupMutex);
    known = impl_->lookup.Find(ShopOf(loginName), tagId, wangwangIds);
  }
  if (known) return std::move(*known);
  impl_->Fail(known.error());
  return std::vector<bool>(wangwangIds.size(), false);
}

std::string Journal::Setting(const std::string& name) const {
  std::unique_lock lock(impl_->mutex);
  impl_->WaitOpen(lock);
  if (impl_->failed) return {};
  const auto found = impl_->settings.find(name);
  return found == impl_->settings.end() ? std::string() : found->second;
}

void Journal::SetSetting(const std::string& name, const std::string& value) {
  {
    std::unique_lock lock(impl_->mutex);
    // Not before the record's own are read, which would take its place.
    impl_->WaitOpen(lock);
    if (impl_->failed) return;
    impl_->settings[name] = value;
    impl_->QueueAwaited([&](std::string& piece) { journal_ops::AppendSetting(piece, name, value); });
  }
  impl_->wakeWriter.notify_one();
}

std::string ShopSettingName(const std::string& shop, const std::string& name) { return name + ":" + shop; }

std::string Journal::ShopSetting(const std::string& shop, const std::string& name) const {
  std::unique_lock lock(impl_->mutex);
  impl_->WaitOpen(lock);
  if (impl_->failed) return {};
  auto found = impl_->settings.find(ShopSettingName(shop, name));
  if (found == impl_->settings.end()) found = impl_->settings.find(name);
  return found == impl_->settings.end() ? std::string() : found->second;
}

void Journal::SetShopSetting(const std::string& shop, const std::string& name, const std::string& value) {
  SetSetting(ShopSettingName(shop, name), value);
}

void Journal::MemberAdded(const std::string& shop, std::int64_t at) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->failed) return;
    journal_ops::AppendMemberAdded(impl_->PendingPiece(), shop, at);
  }
  impl_->wakeWriter.notify_one();
}

std::vector<std::string> Journal::FullTags(const std::string& shop) const {
  std::unique_lock lock(impl_->mutex);
  impl_->WaitOpen(lock);
  const auto known = impl_->fullTags.find(shop);
  if (impl_->failed || known == impl_->fullTags.end()) return {};
  return {known->second.begin(), known->second.end()};
}

void Journal::TagFoundFull(const std::string& shop, const TagChoice& tag) {
  if (tag.id.empty()) return;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->WaitOpen(lock);
    if (impl_->failed) return;
    impl_->fullTags[shop].insert(tag.id);
    impl_->QueueAwaited(
        [&](std::string& piece) { journal_ops::AppendFullTag(piece, shop, tag.id, tag.name, true, impl_->clock()); });
  }
  impl_->wakeWriter.notify_one();
}

std::int64_t Journal::MemberAddsBeforeThisStart(const std::string& shop, std::int64_t from, std::int64_t to) {
  impl_->WaitOpen();
  Result<std::int64_t> count;
  {
    std::lock_guard storeLock(impl_->storeMutex);
    count = impl_->store.MemberAddsBeforeOpen(shop, from, to);
  }
  if (count) return *count;
  impl_->Fail(count.error());
  return 0;
}

std::optional<JournalList> Journal::LastUnfinishedList(const std::optional<std::string>& shop) {
  impl_->WaitOpen();
  Result<std::optional<JournalList>> list;
  {
    std::lock_guard storeLock(impl_->storeMutex);
    list = impl_->store.LastUnfinishedList(shop);
  }
  if (list) return std::move(*list);
  impl_->Fail(list.error());
  return std::nullopt;
}

bool Journal::ReadRows(std::int64_t listId, std::int64_t from, int count, std::vector<JournalRow>& out) {
  impl_->WaitOpen();
  Result<> read;
  {
    std::lock_guard storeLock(impl_->storeMutex);
    read = impl_->store.ReadRows(listId, from, count, out);
  }
  if (read) return true;
  impl_->Fail(read.error());
  return false;
}

bool Journal::ReadListSummaries(std::int64_t before, int count, std::vector<ListSummary>& out) {
  impl_->WaitOpen();
  Result<> read;
  {
    std::lock_guard storeLock(impl_->storeMutex);
    read = impl_->store.ReadListSummaries(before, count, out);
  }
  if (read) return true;
  impl_->Fail(read.error());
  return false;
}

bool Journal::ReadListSummaries(const std::vector<std::int64_t>& ids, std::vector<ListSummary>& out) {
  impl_->WaitOpen();
  Result<> read;
  {
    std::lock_guard storeLock(impl_->storeMutex);
    read = impl_->store.ReadListSummaries(ids, out);
  }
  if (read) return true;
  impl_->Fail(read.error());
  return false;
}

void Journal::SetListChangeHandler(std::function<void(const std::vector<std::int64_t>& lists)> handler) {
  std::lock_guard changeLock(impl_->changeMutex);
  impl_->onListChange = std::move(handler);
}

bool Journal::ListInUse(std::int64_t listId) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->BoundTo(listId);
}

bool Journal::DeleteList(std::int64_t listId) {
  std::uint64_t awaited = 0;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->WaitOpen(lock);
    // A list the window's rows are bound to would get its rows back from their outcomes,
    // without the list.
    if (impl_->BoundTo(listId)) return false;
    awaited = impl_->QueueAwaited([&](std::string& piece) { journal_ops::AppendDelete(piece, listId); });
  }
  if (awaited == 0) return false;
  impl_->wakeWriter.notify_one();
  std::unique_lock lock(impl_->mutex);
  impl_->committed.wait(lock, [&] { return impl_->failed || impl_->lastCommitted >= awaited; });
  return !impl_->failed;
}

void Journal::ResumeList(const JournalList& list, int firstRow) {
  impl_->CloseImport(false);
  std::lock_guard lock(impl_->mutex);
  if (!impl_->failed) impl_->BindSegment(firstRow, list.id);
}

void Journal::RememberRows(int firstRow, const std::vector<JournalRow>& rows) {
  std::lock_guard lock(impl_->mutex);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const JournalRow& row = rows[i];
    const int at = firstRow + static_cast<int>(i);
    // Past a gap in the recorded rows the buyer-list rows go on without one.
    if (const Segment* segment = impl_->SegmentOf(at); segment != nullptr && segment->IndexOf(at) != row.index) {
      impl_->BindSegment(at, segment->listId, row.index);
    }
    Detail& detail = impl_->DetailOf(at);
    detail.handledAt = row.handledAt;
    detail.tries = row.tries;
    detail.tag = row.tagId.empty() && row.tagName.empty() ? -1 : impl_->TagIndex({row.tagName, row.tagId});
  }
}

JournalRow Journal::RowDetails(int row) const {
  JournalRow out;
  std::lock_guard lock(impl_->mutex);
  if (row < 0 || static_cast<std::size_t>(row) >= impl_->details.size()) return out;
  const Detail& detail = impl_->details[static_cast<std::size_t>(row)];
  out.handledAt = detail.handledAt;
  out.tries = detail.tries;
  if (detail.tag >= 0) {
    out.tagId = impl_->tags[static_cast<std::size_t>(detail.tag)].id;
    out.tagName = impl_->tags[static_cast<std::size_t>(detail.tag)].name;
  }
  return out;
}

void Journal::Flush() {
  Impl& impl = *impl_;
  // Asked from the importing thread, the rows it gathered so far go too.
  if (impl.OnImportThread()) {
    std::lock_guard lock(impl.mutex);
    impl.HandInImportPiece();
  }
  std::unique_lock lock(impl.mutex);
  // Each commit takes a step of an import and of the skips: wait until none is left.
  while (!impl.failed) {
    const std::uint64_t awaited = ++impl.lastAwaited;
    impl.wakeWriter.notify_one();
    impl.committed.wait(lock, [&] { return impl.failed || impl.lastCommitted >= awaited; });
    // Empty queues are not enough: the writer may have taken their last step and not
    // committed it yet.
    if (impl.imports.empty() && impl.skips.empty() && !impl.writing) return;
  }
}

}  // namespace marlowen
