#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "journal/journal.h"
#include "platform/buyer_rows.h"

namespace marlowen {

class ListControl;

// The buyer list's tie to its record: the list's named row changes go to the journal
// through it, and a recorded list comes back into the buyer list through it. It watches
// the list from construction to destruction. An import is recorded only between
// BeginImport and EndImport; rows appended otherwise belong to no list.
//
// A worker's member update is always followed by its tag step, and goes to the record only
// with it, in one commit. A row that the program's end catches between the two is then on
// record as not reached, and "继续添加" works it again; recorded as added without a tag
// status it would be left out of every command for good.
class ListRecorder final : public RowObserver {
 public:
  ListRecorder(Journal& journal, ListControl& list);
  ~ListRecorder() override;
  ListRecorder(const ListRecorder&) = delete;
  ListRecorder& operator=(const ListRecorder&) = delete;

  // The rows this thread appends from now on are an import, recorded as one list under the
  // file name `fileName` gives when the first row arrives (a file picked during the import
  // is named then) and the login name in the window. `begun` is told, on this thread, when
  // the list begins. EndImport makes the list whole; an import that never ends leaves no
  // list. True when the import had a row.
  void BeginImport(std::function<std::string()> fileName, std::string loginName, std::function<void()> begun = {});
  bool EndImport();

  // Loads the recorded `list` into the buyer list, which is empty and gets no other rows
  // meanwhile: binds it to the list, reads its rows `stepRows` at a time, in order, and
  // hands each step to `hand`, which appends their cells and reasons
  // (ListControl::AppendRecordedRows) and returns false to stop. Safe off the window
  // thread. False when the record failed while reading.
  bool Load(const JournalList& list, int stepRows, const std::function<bool(std::vector<JournalRow>&&)>& hand);

  void RowImported(int row, const ImportedRow& imported) override;
  void OutcomeWritten(const RowOutcome& outcome) override;
  void RowsSkipped(const SkippedRows& skipped) override;
  void RowsDeleted(const std::vector<RowRange>& ranges) override;
  void ListCleared() override;

 private:
  // No run goes on: no member update waits for its tag step any more.
  void DropHeldUpdates();

  Journal& journal_;
  ListControl& list_;
  // An import in progress: its file name, whether its list has begun, who is told.
  std::function<std::string()> importFileName_;
  std::string importLoginName_;
  std::function<void()> importBegun_;
  bool begun_ = false;
  // Member updates waiting for their row's tag step, by row; the workers write them.
  std::mutex heldUpdatesMutex_;
  std::unordered_map<int, RowOutcome> heldUpdates_;
};

}  // namespace marlowen
