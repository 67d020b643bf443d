/*
 * Passes the buyer list's row events on to the journal, and pages a recorded list back out of it.
 * An import's list begins with its first row, so an import without rows leaves none. Member
 * updates wait in a map by row, under a mutex, until that row's group step arrives.
 */
#include "journal/list_recorder.h"

#include <optional>
#include <utility>

#include "platform/controls.h"

namespace marlowen {

ListRecorder::ListRecorder(Journal& journal, ListControl& list) : journal_(journal), list_(list) {
  list_.SetRowObserver(this);
}

ListRecorder::~ListRecorder() { list_.SetRowObserver(nullptr); }

void ListRecorder::BeginImport(std::function<std::string()> fileName, std::string loginName,
                               std::function<void()> begun) {
  importFileName_ = std::move(fileName);
  importLoginName_ = std::move(loginName);
  importBegun_ = std::move(begun);
  begun_ = false;
}

bool ListRecorder::EndImport() {
  const bool had = begun_;
  if (begun_) journal_.FinishImport();
  importFileName_ = nullptr;
  importBegun_ = nullptr;
  begun_ = false;
  return had;
}

void ListRecorder::RowImported(int row, const ImportedRow& imported) {
  if (importFileName_ && !begun_) {
    begun_ = true;
    journal_.BeginList(importFileName_(), importLoginName_, row);
    if (importBegun_) importBegun_();
  }
  journal_.RowImported(row, imported);
}

void ListRecorder::OutcomeWritten(const RowOutcome& outcome) {
  std::optional<RowOutcome> update;
  {
    std::lock_guard lock(heldUpdatesMutex_);
    if (outcome.step == RowStep::kMemberUpdate) {
      heldUpdates_[outcome.row] = outcome;
      return;
    }
    // A held update from another run is dropped and the group step recorded alone: the two must
    // not be paired across runs.
    const auto held = heldUpdates_.find(outcome.row);
    if (outcome.step == RowStep::kMemberGroup && held != heldUpdates_.end()) {
      if (held->second.run == outcome.run) update = std::move(held->second);
      heldUpdates_.erase(held);
    }
  }
  // The journal is called after the lock is released, so other workers can hold their updates
  // meanwhile.
  if (update) {
    journal_.OutcomesWritten(*update, outcome);
  } else {
    journal_.OutcomeWritten(outcome);
  }
}

void ListRecorder::RowsSkipped(const SkippedRows& skipped) { journal_.RowsSkipped(skipped); }

void ListRecorder::RowsDeleted(const std::vector<RowRange>& ranges) {
  DropHeldUpdates();
  journal_.RowsDeleted(ranges);
}

void ListRecorder::ListCleared() {
  DropHeldUpdates();
  journal_.ListCleared();
}

void ListRecorder::DropHeldUpdates() {
  std::lock_guard lock(heldUpdatesMutex_);
  heldUpdates_.clear();
}

bool ListRecorder::Load(const JournalList& list, int stepRows,
                        const std::function<bool(std::vector<JournalRow>&&)>& hand) {
  journal_.ResumeList(list, 0);
  int loaded = 0;
  // Recorded indexes may have gaps, so paging goes by the last index, not by a count. With
  // `stepRows` 2 and indexes 0, 3, 7, the first read ends at 3, the next starts from 4 and gets
  // one row, which ends the loop.
  for (std::int64_t from = 0;;) {
    std::vector<JournalRow> rows;
    if (!journal_.ReadRows(list.id, from, stepRows, rows)) return false;
    const bool end = static_cast<int>(rows.size()) < stepRows;
    if (!rows.empty()) from = rows.back().index + 1;
    // Must precede `hand`, which takes the rows away; `loaded` is their first position in the
    // buyer list.
    journal_.RememberRows(loaded, rows);
    loaded += static_cast<int>(rows.size());
    if (!hand(std::move(rows)) || end) return true;
  }
}

}  // namespace marlowen
