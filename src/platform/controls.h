#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/buyer_rows.h"

namespace marlowen {

// The state of a control that threads other than the window thread touch. Any thread
// reads and writes it at any time; the window's widget is only a view of it.
class Control {
 public:
  // Runs on the writing thread after every change. The view uses it to schedule one
  // refresh for many writes, so it must be cheap and must not block. Set it before
  // other threads use the control.
  void SetChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

 protected:
  void NotifyChanged() const {
    if (changed_) changed_();
  }

 private:
  std::function<void()> changed_;
};

// Edit boxes and labels: one text.
class TextControl : public Control {
 public:
  std::string Text() const;
  void SetText(const std::string& text);
  // Clears the text if it is `shown`, in one step: a line that outlived what it told goes,
  // and whatever another thread wrote over it meanwhile stays. True when it was cleared.
  bool ClearIf(const std::string& shown);
  // Writes `text` over `shown` in the same single step; true when the line held `shown`.
  bool ReplaceIf(const std::string& shown, const std::string& text);

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// The buyer list: rows of four cells, appended, and taken out only by the seller's
// "清空名单" and "删除选中行", never while a run works the rows. A cell of a row that
// does not exist reads as the empty text, and writing one changes nothing.
//
// A list may hold a million rows, so a row is four 8-byte cell references and nothing
// else: a text of up to 7 bytes (the row numbers) sits in the reference itself, a longer
// one in the list's own byte arena behind a length prefix. The status cells (2 and 3)
// take a handful of distinct texts, written once per row by many threads, so each of
// those texts is stored once and shared. A text that replaces a longer one in cell 0 or
// 1 leaves the old bytes in the arena: those cells are written once per row.
class ListControl : public Control {
 public:
  static constexpr int kCellCount = BuyerCell::kCount;

  ListControl();
  ~ListControl();
  ListControl(const ListControl&) = delete;
  ListControl& operator=(const ListControl&) = delete;

  int RowCount() const;
  // Appends an empty row and returns its index.
  int AppendRow();
  std::string CellText(int row, int cell) const;
  void SetCellText(int row, int cell, const std::string& text);
  // The current row, -1 when none is selected: the first selected one.
  int SelectedRow() const;
  void SetSelectedRow(int row);
  // Every selected row, as ascending ranges apart from each other; the seller may select
  // many at once. Ranges past the list's end are cut to it.
  std::vector<RowRange> SelectedRanges() const;
  void SetSelectedRanges(std::vector<RowRange> ranges);
  // What the rows and their texts hold in memory, in bytes.
  std::size_t MemoryBytes() const;

  // How many rows hold each add status, tag status and reason, read in one step: the cells
  // take a handful of texts, so this is quick however long the list.
  struct StatusCount {
    std::string addStatus;
    std::string tagStatus;
    std::string reason;
    int rows = 0;
  };
  std::vector<StatusCount> CountStatuses() const;
  // Why the row failed or stayed unfinished, as its latest outcome told it; empty when it
  // went through or was never worked.
  std::string Reason(int row) const;

  // The named changes, each told to the observer. An imported row is appended with its
  // cells in one step, so no other thread ever sees it half written; an outcome writes the
  // cell of its step (none for the trade card). Plain SetCellText is never told: filling
  // the list from the record is no change of a row.
  int AppendImportedRow(const ImportedRow& row);
  void WriteOutcome(const RowOutcome& outcome);
  // Writes the add and tag status of every skipped row in one step, told once.
  void WriteSkipped(const SkippedRows& skipped);
  // Appends rows as they were recorded, four cells each, in one step; with `reasons`, one
  // for each row.
  void AppendRecordedRows(const std::vector<std::array<std::string, kCellCount>>& rows,
                          const std::vector<std::string>* reasons = nullptr);
  // "删除选中行": takes the rows out in one step (the rows after them move up) and tells
  // the observer; the selection goes. Ranges as SelectedRanges gives them.
  void DeleteRows(const std::vector<RowRange>& ranges);
  // "清空名单": every row goes, with the memory it took, and the observer is told.
  void Clear();
  // Counts DeleteRows and Clear: a view that shows the rows lays them out anew when it moves.
  std::uint64_t Removals() const;

  // Set before other threads use the list; null stops the telling.
  void SetRowObserver(RowObserver* observer) { observer_ = observer; }

 private:
  struct Storage;

  RowObserver* observer_ = nullptr;
  mutable std::mutex mutex_;
  std::unique_ptr<Storage> storage_;
  std::vector<RowRange> selected_;
  std::uint64_t removals_ = 0;
};

// The tag box: entries inserted at a position, one of them current.
class ComboControl : public Control {
 public:
  struct Item {
    std::string text;
    TagChoice tag;  // what the entry stands for; the text is only what it shows
    // The run's record knows the tag as full for the shop: the view marks the entry beside
    // its text, which stays as it is.
    bool full = false;
  };

  // A position outside 0..ItemCount() appends.
  void InsertItem(int position, const std::string& text, const TagChoice& tag = {});
  int ItemCount() const;
  std::string ItemText(int index) const;
  // -1 when no entry is current.
  int CurrentIndex() const;
  void SetCurrentIndex(int index);
  std::string CurrentText() const;
  // The current entry's text and tag, read together; both empty when none is current.
  Item CurrentItem() const;
  // Every entry, in the box's order, read in one step.
  std::vector<Item> Items() const;
  // Marks (or unmarks) every entry of the tag `tagId` as full.
  void MarkFull(const std::string& tagId, bool full);

 private:
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  int current_ = -1;
};

class ProgressControl : public Control {
 public:
  int Maximum() const;
  void SetMaximum(int maximum);
  int Position() const;
  void SetPosition(int position);
  // Adds one without losing counts to concurrent increments; returns the new position.
  int Increment();

 private:
  mutable std::mutex mutex_;
  int maximum_ = 100;
  int position_ = 0;
};

// The controls of the main window that the run's threads read and write, by what they
// hold; the window binds each to its widget under the widget's own name.
struct MainWindowControls {
  ListControl buyerList;
  TextControl loginName;    // the seller's login name
  TextControl threadCount;  // "线程数"
  ComboControl tagBox;
  ProgressControl progressBar;
  TextControl addedCount;   // count of added members
  TextControl statusLine;   // back-off and stop messages
};

}  // namespace marlowen
