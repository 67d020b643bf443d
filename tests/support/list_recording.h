#pragma once

// The buyer list recorded the way the program records it, for the tests and benchmarks that
// import into and load from a journal without the window: through the list's ListRecorder.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal.h"
#include "journal/list_recorder.h"
#include "platform/controls.h"

namespace marlowen {

// An import's file name as ListRecorder::BeginImport takes it, known from the start.
inline std::function<std::string()> FileNamed(std::string name) {
  return [name = std::move(name)] { return name; };
}

// Loads the record's most recent unfinished list into `list`, which is empty and watched by
// `recorder`, in the program's steps; the list with its rows as read, nothing when there is
// none or the record failed on the way.
inline std::optional<JournalList> LoadLast(Journal& journal, ListRecorder& recorder, ListControl& list) {
  std::optional<JournalList> last = journal.LastUnfinishedList();
  if (!last) return last;
  const bool read = recorder.Load(*last, 10000, [&](std::vector<JournalRow>&& rows) {
    std::vector<std::array<std::string, 4>> cells;
    std::vector<std::string> reasons;
    for (const JournalRow& row : rows) {
      cells.push_back(row.Cells());
      reasons.push_back(row.reason);
    }
    list.AppendRecordedRows(cells, &reasons);
    last->rows.insert(last->rows.end(), rows.begin(), rows.end());
    return true;
  });
  if (!read) return std::nullopt;
  return last;
}

}  // namespace marlowen
