#pragma once

// An exported row's seven columns in UTF-8, shared by the CSV and the workbook writers.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "journal/journal.h"

namespace marlowen {

class ExportCells {
 public:
  static constexpr int kColumns = 7;
  static const std::array<const char*, kColumns> kHeadings;
  enum Column { kNumber, kWangwangId, kAddStatus, kTagStatus, kTag, kHandledAt, kReason };

  // Valid until the next call.
  const std::array<std::string, kColumns>& Convert(const JournalRow& row);

 private:
  void ToUtf8(const std::string& local, std::string& out);
  void SharedToUtf8(const std::string& local, std::string& out);
  void FormatTime(std::int64_t seconds, std::string& out);

  std::array<std::string, kColumns> cells_;
  // Statuses, tag names and reasons are a handful of texts repeated on every row.
  std::unordered_map<std::string, std::string> shared_;
  std::int64_t lastSeconds_ = -1;
  std::string lastTime_;
};

}  // namespace marlowen
