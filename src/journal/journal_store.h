#pragma once

// The journal's SQLite database: opening it safely, its schema and migrations, and the
// prepared statements that apply the writer's records. Not thread-safe by itself: the
// journal serialises every call.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "journal/journal.h"

namespace marlowen {

class JournalStore {
 public:
  // The schema version this program writes; older databases are brought up to it.
  static constexpr int kSchemaVersion = 2;

  JournalStore() = default;
  ~JournalStore();
  JournalStore(const JournalStore&) = delete;
  JournalStore& operator=(const JournalStore&) = delete;

  // Empty on success, else the reason (one line, UTF-8). A failed store stays closed.
  std::string Open(const std::string& path);
  // Applies the records of `ops` in one transaction; empty on success, else the reason.
  std::string Apply(std::string_view ops);

  std::int64_t LargestListId();
  std::optional<JournalList> LastUnfinishedList(std::string& error);
  UnfinishedWork Unfinished(std::string& error);

 private:
  std::string Fail(const char* what);
  sqlite3_stmt* Prepare(const char* sql);
  std::string Migrate();
  void Close();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insertList_ = nullptr;
  sqlite3_stmt* importCells_ = nullptr;
  sqlite3_stmt* addStatus_ = nullptr;
  sqlite3_stmt* tagStatus_ = nullptr;
  std::string path_;
};

}  // namespace marlowen
