#pragma once

// The named changes of a buyer-list row. The window's list shows them as cell texts; the
// run's record takes them as they are, with the context that the cells cannot hold (which
// run, which step, which tag the request carried), so it never has to work out afterwards
// what a cell write meant.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marlowen {

// The buyer list's cells, by what they hold.
struct BuyerCell {
  enum : int { kNumber = 0, kWangwangId = 1, kAddStatus = 2, kTagStatus = 3 };
  static constexpr int kCount = 4;
};

// One row of an import, appended whole: its number within the import (from 1), the
// Wangwang ID, and the import's mark for a line that can never be worked (empty otherwise).
struct ImportedRow {
  std::string number;
  std::string wangwangId;
  std::string mark;
};

// A tag as the tag box keeps it: the name shown and the grouping ID a request carries.
struct TagChoice {
  std::string name;
  std::string id;
  bool operator==(const TagChoice&) const = default;
};

// The shop a login name signs in for: a sub-account "店铺:客服1" works for the shop "店铺",
// the account before the first ":"; a main account is its own shop. The colon is one byte
// that is never the second byte of a local double-byte character.
inline std::string ShopOf(std::string_view loginName) {
  return std::string(loginName.substr(0, loginName.find(':')));
}

// The three exchanges of a worker's row. The trade card writes no cell; the member update
// writes the add status, the member group the tag status. An outcome of the trade card
// tells only a reason: why the row ended before any cell of it was written.
enum class RowStep { kTradeCard, kMemberUpdate, kMemberGroup };

// What a worker wrote into its row, and why.
struct RowOutcome {
  std::uint64_t run = 0;  // the run that claimed the row
  int row = -1;
  RowStep step = RowStep::kMemberUpdate;
  std::string text;  // the cell text, in the local code page
  TagChoice tag;     // the member group step's tag, as its request carried it
  // The seller's login name the row's requests carried, read when the row was claimed; the
  // outcome is filed under its shop (ShopOf).
  std::string loginName;
  // Why the row failed or stayed unfinished, in the local code page: a short word for the
  // kind of trouble, with the marketplace's own message after it where it gave one. Empty
  // for a row that went through. It stands for the whole row, not for this step alone.
  std::string reason = {};
};

// Rows a run passed over without a request, because the run's record shows their buyer
// added and tagged under the tag the run sends, for the same shop.
struct SkippedRows {
  std::uint64_t run = 0;
  std::vector<int> rows;  // ascending
  std::string addText;    // the add-status cell of each, in the local code page
  std::string tagText;    // the tag-status cell of each
  TagChoice tag;          // the tag the record knows them in
};

// Rows `first` to `last` of the buyer list, both included.
struct RowRange {
  int first = 0;
  int last = 0;
  int Count() const { return last - first + 1; }
  bool operator==(const RowRange&) const = default;
};

// Told of every named change, on the thread that made it, after the list holds it and
// outside the list's lock. It may wait (for a commit, say), delaying only that thread.
class RowObserver {
 public:
  virtual ~RowObserver() = default;
  virtual void RowImported(int row, const ImportedRow& imported) = 0;
  virtual void OutcomeWritten(const RowOutcome& outcome) = 0;
  // Told while the run holds its own lock: it must not wait.
  virtual void RowsSkipped(const SkippedRows& skipped) = 0;
  // The seller took rows out of the list (ascending, apart from each other): the rows after
  // them have moved up. They leave the recorded list too.
  virtual void RowsDeleted(const std::vector<RowRange>& ranges) = 0;
  // The seller emptied the list. The recorded lists stay as they are, to be loaded again.
  virtual void ListCleared() = 0;
};

}  // namespace marlowen
