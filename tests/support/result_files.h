#pragma once

// What a run leaves on disk for the seller, read back: the "导出结果" CSV file and the
// reasons the run record keeps.

#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/code_page.h"

namespace marlowen::test {

// The cells of each line of an exported CSV file (UTF-8), the heading first. The export's
// cells hold no comma, quote or line break of their own.
inline std::vector<std::vector<std::string>> ReadExportedCsv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  std::string text = whole.str();
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::vector<std::vector<std::string>> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    std::vector<std::string> cells;
    std::size_t from = 0;
    for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1) {
      cells.push_back(line.substr(from, comma - from));
    }
    cells.push_back(line.substr(from));
    lines.push_back(std::move(cells));
    at = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

// The reasons the run record at `path` keeps, row by row of its lists in order (UTF-8);
// empty when it cannot be read.
inline std::vector<std::string> RecordedReasons(const std::string& path) {
  sqlite3* db = nullptr;
  std::vector<std::string> reasons;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT reason FROM rows ORDER BY list_id, idx", -1, &query, nullptr);
    while (query != nullptr && sqlite3_step(query) == SQLITE_ROW) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(query, 0));
      reasons.push_back(
          LocalToUtf8(std::string(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(query, 0)))));
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return reasons;
}

}  // namespace marlowen::test
