#pragma once

// The journal's SQLite database: opening it safely, its schema and migrations, and the
// prepared statements that apply the writer's records. Not thread-safe by itself: the
// journal serialises every call.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // A row of an import, read from the list by the writer.
  struct ImportedRow {
    std::int64_t list = 0;
    std::int64_t row = 0;
    std::string number;
    std::string wangwangId;
  };
  // Stores the imported rows that `nextImported` yields, then applies the records of every
  // piece in order, all in one transaction; empty on success, else the reason.
  std::string Apply(const std::function<bool(ImportedRow&)>& nextImported, const std::vector<std::string>& pieces);

  std::int64_t LargestListId();
  std::optional<JournalList> LastUnfinishedList(std::string& error);
  UnfinishedWork Unfinished(std::string& error);

 private:
  std::string Fail(const char* what);
  // Rolls the transaction back and closes; the reason.
  std::string Abandon();
  sqlite3_stmt* Prepare(const char* sql);
  std::string Migrate();
  // Empty on success, else the reason; the transaction is left to the caller.
  std::string ApplyPiece(std::string_view ops);
  void Close();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insertList_ = nullptr;
  sqlite3_stmt* importCells_ = nullptr;
  sqlite3_stmt* addStatus_ = nullptr;
  sqlite3_stmt* tagStatus_ = nullptr;
  std::string path_;
};

}  // namespace marlowen
