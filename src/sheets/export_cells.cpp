/*
 * Turns a journal row into the UTF-8 texts of one exported line. Convert fills the object's own
 * cells and returns a reference to them, so a row's texts last only until the next call.
 */
#include "sheets/export_cells.h"

#include <ctime>

#include "platform/local_time.h"
#include "text/code_page.h"

namespace marlowen {

const std::array<const char*, ExportCells::kColumns> ExportCells::kHeadings = {
    "序号", "旺旺帐号", "添加状态", "标签状态", "标签", "处理时间", "原因"};

const std::array<std::string, ExportCells::kColumns>& ExportCells::Convert(const JournalRow& row) {
  ToUtf8(row.number, cells_[kNumber]);
  ToUtf8(row.wangwangId, cells_[kWangwangId]);
  SharedToUtf8(row.addStatus, cells_[kAddStatus]);
  SharedToUtf8(row.tagStatus, cells_[kTagStatus]);
  SharedToUtf8(row.tagName, cells_[kTag]);
  FormatTime(row.handledAt, cells_[kHandledAt]);
  SharedToUtf8(row.reason, cells_[kReason]);
  return cells_;
}

void ExportCells::ToUtf8(const std::string& local, std::string& out) {
  // Most IDs are plain ASCII, the same bytes in both code pages: no converter needed.
  bool ascii = true;
  for (const char c : local) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    out.assign(local);
  } else {
    out = LocalToUtf8(local);
  }
}

// Statuses, tags and reasons tend to repeat, so each distinct text is converted once and then
// looked up. Entries are not removed here, so sending the numbers and IDs through it as well would
// add an entry for each new one.
void ExportCells::SharedToUtf8(const std::string& local, std::string& out) {
  auto found = shared_.find(local);
  if (found == shared_.end()) {
    std::string converted;
    ToUtf8(local, converted);
    found = shared_.emplace(local, std::move(converted)).first;
  }
  out.assign(found->second);
}

void ExportCells::FormatTime(std::int64_t seconds, std::string& out) {
  // Zero or less counts as no time: the cell stays empty instead of showing a date around 1970.
  if (seconds <= 0) {
    out.clear();
    return;
  }
  // Rows of one run share their seconds often enough to keep the last one.
  if (seconds != lastSeconds_) {
    const std::time_t at = static_cast<std::time_t>(seconds);
    const std::tm local = LocalTime(at);
    char text[32];
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    lastTime_.assign(text, size);
    lastSeconds_ = seconds;
  }
  out.assign(lastTime_);
}

}  // namespace marlowen
