#pragma once

// The durable record of the seller's work: every imported list, its rows in order and what
// became of each row. It lives in one SQLite database per user and is fed by the buyer
// list's named row changes (platform/buyer_rows.h), through the list's ListRecorder
// (journal/list_recorder.h): an imported row with its mark, a
// worker's outcome with its step and the login name and tag its requests carried, filed
// under that login name's shop. It never reads the window back.
//
// A list counts only once its import has ended and every row of it is committed: a kill at
// any moment leaves the whole list or none of it. A list whose every row the seller took
// out goes with its last rows. Lists whose rows are all finished are
// removed after kKeepFinishedDays; a list with a row left to do is never removed. Nothing
// is removed by a clock that is behind the record's newest time or more than
// kClockAheadDays ahead of it: it is set wrong, and a year ahead it would take every list.
//
// A journal that cannot be opened or written (corrupt file, locked, unwritable or unsafe
// folder, a database that is not the program's own) is not a reason to stop the seller: it
// falls into a failed state with a one-line reason, and every later call is a harmless
// no-op. What the export needs (tag, time handled) is also kept in memory, so the export
// works without the database too.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/buyer_rows.h"

namespace marlowen {

// One row as the journal keeps it. Texts are the list's own bytes (local code page).
struct JournalRow {
  std::string number;
  std::string wangwangId;
  std::string addStatus;  // the import's mark, or the member update's outcome
  std::string tagStatus;
  std::string tagId;  // the tag the last member-group request carried
  std::string tagName;
  // Seconds since the epoch of the last outcome a worker wrote; 0: never.
  std::int64_t handledAt = 0;
  int tries = 0;  // how many member-group steps the row went through
  std::int64_t index = 0;  // the row's place in its list, as the record numbers it
  std::string reason = {};  // why the row failed or stayed unfinished (local text); empty: no trouble

  std::array<std::string, 4> Cells() const { return {number, wangwangId, addStatus, tagStatus}; }
};

// A recorded list: what it is, and how many of its rows have an empty add status. `rows`
// holds its rows only where a caller read them in.
struct JournalList {
  std::int64_t id = 0;
  std::string fileName;
  std::int64_t importedAt = 0;  // seconds since the epoch
  std::string loginName;        // the login name in the window at its import, empty when not known
  std::int64_t unfinishedRows = 0;
  std::vector<JournalRow> rows;
};

// One whole list as "历史名单" shows it: what it is and what became of its rows. Texts are
// local bytes.
struct ListSummary {
  std::int64_t id = 0;
  std::string fileName;
  std::int64_t importedAt = 0;  // seconds since the epoch
  std::string shop;             // ShopOf the login name in the window at its import
  std::int64_t rows = 0;
  std::int64_t added = 0;       // "添加成功"
  std::int64_t tagged = 0;      // "标签成功"
  std::int64_t failed = 0;      // "添加失败" or "标签失败", the rows "重试失败" works
  std::int64_t unfinished = 0;  // an empty add status, the rows "继续添加" works
  // The tags its rows are in ("标签成功" or "已在标签中"), by name, each once.
  std::vector<std::string> tagNames;
};

// $XDG_DATA_HOME/marlowen/journal.sqlite3, or ~/.local/share/marlowen/ when it is unset.
std::string DefaultJournalPath();

// Seconds since the epoch, as the record stamps its lists and outcomes and judges what is
// past its time.
using JournalClock = std::function<std::int64_t()>;

class Journal {
 public:
  static constexpr int kKeepFinishedDays = 90;
  static constexpr int kClockAheadDays = 7;

  // Opens the database, creating it (0600, in a 0700 folder) and bringing an older schema
  // up to date, on the journal's own thread: that takes seconds for a year of lists. What
  // reads the record or begins a list waits until it is open; what only hands records in
  // does not. Never throws; a failure leaves the journal failed. `clock`: the system's
  // when empty.
  explicit Journal(const std::string& path = DefaultJournalPath(), JournalClock clock = {});
  // Waits until the record is open, commits everything handed in, then closes.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // True once the record is open or has failed.
  bool Opened() const;
  // While an older record is brought up to date, how far it is (0 to 99, an estimate that
  // only grows); nothing before and after.
  std::optional<int> MigrationPercent() const;
  void WaitUntilOpened();
  // The program ends: an update of the record still going on is given up and rolled back,
  // to be done again at the next start, rather than keep the program alive for it.
  void CancelOpening();

  // Both wait until the record is open.
  bool Ok() const;
  // One line of UTF-8 saying why the record is off; empty while it works.
  std::string FailureReason() const;
  // Called once, at the first failure (also one found while opening, when the handler is
  // set afterwards), on whatever thread found it. It must not block: post the box.
  void SetFailureHandler(std::function<void(const std::string& reason)> handler);

  // The most recent whole list that still has a row with an empty add status, without its
  // rows; with `shop`, the most recent of the lists imported for that shop (ShopOf the
  // login name at the import) or with no login name. Costs the same however many finished rows the record holds.
  std::optional<JournalList> LastUnfinishedList(const std::optional<std::string>& shop = std::nullopt);
  // Up to `count` whole lists whose id is below `before` (any, when 0), newest first,
  // appended to `out`; false when the record failed. Each costs a read of its rows: a
  // caller that wants every list reads them in pages, from the last one's id.
  bool ReadListSummaries(std::int64_t before, int count, std::vector<ListSummary>& out);
  // The same for those of `ids` that are whole lists in the record, in no order.
  bool ReadListSummaries(const std::vector<std::int64_t>& ids, std::vector<ListSummary>& out);
  // Told, on the writer's thread, after each commit that touched lists, which lists those
  // were: outcomes and skips on their rows, an import (whole from its last commit on), rows
  // taken out, a list deleted or removed past its time; before a write waited for returns.
  // It must not block: keep the ids and read later. Once this returns, the handler before it is not running and is never called
  // again.
  void SetListChangeHandler(std::function<void(const std::vector<std::int64_t>& lists)> handler);
  // Whether the window's list is bound to the recorded list (loaded, or imported in this
  // program run): its rows' outcomes go to it.
  bool ListInUse(std::int64_t listId) const;
  // Takes the list and its rows out of the record and returns once that is committed; the
  // buyers it made known stay known. False, and nothing is removed, when the list is in
  // use or the record failed.
  bool DeleteList(std::int64_t listId);
  // Up to `count` rows of a list whose index is `from` or more, in order, appended to
  // `out`; false when the record failed. The indices may have gaps: the next step reads
  // from the last row's index + 1.
  bool ReadRows(std::int64_t listId, std::int64_t from, int count, std::vector<JournalRow>& out);
  // "跳过已完成的买家": one flag for each of `wangwangIds`: whether the record shows that
  // buyer added ("添加成功") and tagged ("标签成功") under the tag `tagId` by requests made
  // for the shop of `loginName` (ShopOf: a sub-account and its shop know the same buyers;
  // a row that an earlier run passed over adds nothing to the row it was known by). All
  // false once the record is off. Safe from any thread, and never waits for the writer; it
  // takes a few milliseconds for a few thousand buyers, so call it off the window thread.
  std::vector<bool> KnownDone(const std::string& loginName, const std::string& tagId,
                              const std::vector<std::string>& wangwangIds);

  // The seller's choices kept in the record across starts: read once at opening, written
  // through the writer without a wait. Empty when never set, or with the record off. Both
  // wait until the record is open.
  std::string Setting(const std::string& name) const;
  void SetSetting(const std::string& name, const std::string& value);

  // A setting of one shop (ShopOf a login name), under the name `ShopSettingName` gives it;
  // a shop that never set it has the setting of that name kept for every shop, which is
  // how a record from before settings per shop keeps the seller's choice for them all.
  std::string ShopSetting(const std::string& shop, const std::string& name) const;
  void SetShopSetting(const std::string& shop, const std::string& name, const std::string& value);

  // A member update added a member for `shop`; `at`: when it was sent, seconds since the
  // epoch. Handed in without a wait, committed with the next write.
  void MemberAdded(const std::string& shop, std::int64_t at);
  // The member adds of `shop` sent from `from` up to `to` that earlier starts of the
  // program recorded: those of this start are left to whoever counts them as they go.
  // 0 with the record off.
  std::int64_t MemberAddsBeforeThisStart(const std::string& shop, std::int64_t from, std::int64_t to);

  // The tags (their IDs) that a run found full for `shop` and that the marketplace has put
  // no member into since: a tag step that succeeds takes its tag off. Read once at opening
  // and kept in memory, so it never waits for the writer. Empty once the record is off.
  std::vector<std::string> FullTags(const std::string& shop) const;
  // A run found `tag` full for `shop` (the full-tag rule): written without a wait.
  void TagFoundFull(const std::string& shop, const TagChoice& tag);

  // The tag, time handled and tries of a buyer-list row, as recorded in this program run
  // (or handed to RememberRows); the four cells are left empty.
  JournalRow RowDetails(int row) const;

  // Returns once everything handed in so far is committed (or the journal has failed).
  void Flush();

 private:
  // The buyer list's row changes come only through its ListRecorder, which keeps the rules
  // of what goes to the record together.
  friend class ListRecorder;

  // An import: a new list whose row 0 is the buyer list's row `firstRow`. The rows that
  // this thread imports are gathered without a lock until FinishImport (from the same
  // thread), which makes the list whole. An import that never finishes leaves no list.
  void BeginList(const std::string& fileName, const std::string& loginName, int firstRow);
  void FinishImport();

  // Binds a recorded list to the buyer list from `firstRow` on, so the outcomes of its rows
  // are recorded under it again. Filling the list is no change of a row: fill it with
  // ListControl::AppendRecordedRows, and hand the rows as read, in order, to RememberRows,
  // which keeps their tags and times and binds each buyer-list row to its recorded row.
  void ResumeList(const JournalList& list, int firstRow);
  void RememberRows(int firstRow, const std::vector<JournalRow>& rows);

  // An imported row of the open import, and a worker's outcome (a member update comes only
  // with its tag step, through OutcomesWritten). An outcome returns once it is committed. Skipped rows are queued without a wait and saved a step at
  // a time behind the outcomes: a skip lost to a crash costs nothing, the next run passes
  // over the same rows again.
  void RowImported(int row, const ImportedRow& imported);
  void OutcomeWritten(const RowOutcome& outcome);
  void RowsSkipped(const SkippedRows& skipped);
  // Rows the seller took out leave their recorded list, on the writer's thread without a
  // wait; the buyers they made known stay known. A cleared list stays in the record as it
  // is, to be loaded again; the rows that come next begin lists of their own. Neither may
  // come during an import or a load.
  void RowsDeleted(const std::vector<RowRange>& ranges);
  void ListCleared();
  // A row's member update and the member-group step that followed it, in one commit, so
  // that no crash leaves the row added with no tag status. Returns once committed.
  void OutcomesWritten(const RowOutcome& update, const RowOutcome& group);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The name a shop's setting is kept under: the setting's name (ASCII, no ":"), ":", the
// shop, which holds no ":" either.
std::string ShopSettingName(const std::string& shop, const std::string& name);

}  // namespace marlowen
