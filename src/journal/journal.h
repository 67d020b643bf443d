#pragma once

// The durable record of the seller's work: every imported list, its rows in order and what
// became of each row. It lives in one SQLite database per user and is fed from the buyer
// list's cell writes, so the run itself never needs to know it.
//
// A journal that cannot be opened or written (corrupt file, locked, unwritable folder) is
// not a reason to stop the seller: it falls into a failed state with a one-line reason, and
// every later call is a harmless no-op. What the window needs for export (tag, time handled)
// is also kept in memory, so the export works without the database too.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marlowen {

class ListControl;

// One row as the journal keeps it. Texts are the list's own bytes (local code page).
struct JournalRow {
  std::string number;      // cell 0
  std::string wangwangId;  // cell 1
  std::string addStatus;   // cell 2
  std::string tagStatus;   // cell 3
  std::string tagId;       // the tag of the last tag-status write
  std::string tagName;
  // Seconds since the epoch of the last status a worker wrote; 0: never. Statuses written
  // by the import, and emptied cells, are no handling.
  std::int64_t handledAt = 0;
  int tries = 0;  // how many workers ended on this row (each writes one tag status)
};

struct JournalList {
  std::int64_t id = 0;
  std::string fileName;
  std::int64_t importedAt = 0;  // seconds since the epoch
  std::string loginName;        // the shop's login name, empty when not known
  std::vector<JournalRow> rows;
};

// Lists that still hold rows with an empty add status, and how many such rows they hold.
struct UnfinishedWork {
  int lists = 0;
  std::int64_t rows = 0;
};

// $XDG_DATA_HOME/marlowen/journal.sqlite3, or ~/.local/share/marlowen/ when it is unset.
std::string DefaultJournalPath();

// Appends a recorded list's rows to the buyer list, each with its four cells as they were.
void AppendRecordedRows(const JournalList& list, ListControl& buyers);

// The tag of a tag-status write: its name and its grouping ID.
struct JournalTag {
  std::string name;
  std::string id;
};

class Journal {
 public:
  // Opens the database, creating it (0600, in a 0700 folder) and bringing an older schema
  // up to date. Never throws; a failure leaves the journal failed.
  explicit Journal(const std::string& path = DefaultJournalPath());
  // Commits everything handed in, then closes.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  bool Ok() const;
  // One line of UTF-8 saying why the record is off; empty while it works.
  std::string FailureReason() const;
  // Called once, at the first failure (also one found while opening, when the handler is
  // set afterwards), on whatever thread found it. It must not block: post the box.
  void SetFailureHandler(std::function<void(const std::string& reason)> handler);

  // Where tag-status writes read the tag the run files members under. Called on the
  // writing thread at each tag-status write.
  void SetTagSource(std::function<JournalTag()> currentTag);

  // A new list whose row 0 is the buyer list's row `firstRow` (its row count before the
  // import). Writes from this thread to the list's rows are taken in batches and do not
  // wait, until FinishImport (or the next BeginList/ResumeList, or Flush), which this same
  // thread calls: the importing thread gathers its rows without a lock.
  void BeginList(const std::string& fileName, const std::string& loginName, int firstRow);
  void FinishImport();

  // The most recent list that still has a row with an empty add status, with every row.
  std::optional<JournalList> LastUnfinishedList();
  UnfinishedWork Unfinished();
  // Binds a list read back with LastUnfinishedList to the buyer list from `firstRow` on.
  // Fill the buyer list first, then call this: writes to rows of no list are ignored, so
  // the filling itself is not recorded again.
  void ResumeList(const JournalList& list, int firstRow);

  // The buyer list's cell-write handler. Cells 0 and 1 (the import) are batched; a write
  // of cell 2 or 3 from any thread but an open import's returns once it is committed.
  void OnCellWritten(int row, int cell, const std::string& text);
  // Where the writer reads an import's rows back: the buyer list, which must outlive the
  // journal. With it, an import costs the importing thread next to nothing; without it,
  // every imported cell is copied as it is written.
  void SetImportSource(const ListControl& list);
  // Shorthand: SetImportSource, and OnCellWritten as the list's cell-write handler.
  void Watch(ListControl& list);

  // The tag, time handled and tries of a buyer-list row, as recorded in this program run
  // (or read back by ResumeList); the four cells are left empty.
  JournalRow RowDetails(int row) const;

  // Returns once everything handed in so far is committed (or the journal has failed).
  void Flush();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marlowen
