#pragma once

// The journal's SQLite database: opening it safely, its schema and migrations, and the
// prepared statements that apply the writer's records. Not thread-safe by itself: the
// journal serialises every call.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "platform/result.h"

namespace marlowen {

class JournalStore {
 public:
  // The schema version this program writes; older databases are brought up to it.
  static constexpr int kSchemaVersion = 10;
  // Finding the list to load and counting its rows left to do: both through the index of
  // rows left to do, never through the finished rows.
  static constexpr const char* kLastUnfinishedListSql =
      "SELECT id, file_name, imported_at, login_name FROM lists WHERE whole = 1 AND"
      " EXISTS (SELECT 1 FROM rows INDEXED BY rows_unfinished WHERE list_id = lists.id AND add_status = x'')"
      " ORDER BY id DESC";
  static constexpr const char* kUnfinishedRowsSql =
      "SELECT count(*) FROM rows INDEXED BY rows_unfinished WHERE list_id = ?1 AND add_status = x''";

  JournalStore() = default;
  ~JournalStore();
  JournalStore(const JournalStore&) = delete;
  JournalStore& operator=(const JournalStore&) = delete;

  // A failure's reason is one line of UTF-8. A failed store stays closed: later calls read
  // and write nothing.

  // Told, while an older record is brought up to date, how much of it is done (0 to 1, an
  // estimate that only grows); answers false to give up, which leaves the record as it was.
  using MigrationProgress = std::function<bool(double done)>;

  // Opens the file and makes sure it is the program's own, without writing to it. Finished
  // lists older than `keepFinishedDays` are removed by RemoveStep, and so are buyers known
  // for longer than that.
  Result<> Open(const std::string& path, int keepFinishedDays);
  // Whether the record is of an older version, which Finish brings up to date: seconds for
  // a year of lists.
  bool Outdated() const { return db_ != nullptr && version_ < kSchemaVersion; }
  // Whether the file holds nothing yet: Finish makes its tables in moments.
  bool New() const { return db_ != nullptr && version_ == 0; }
  // Brings an older record up to date, in one transaction, and makes the store ready to
  // read and write. Nothing when Open failed.
  Result<> Finish(const MigrationProgress& progress = {});
  // Applies the records of every piece in order, in one transaction. `changed`, when
  // given, gets the ids of the lists the records touched (each once, in no order).
  Result<> Apply(const std::vector<std::string>& pieces, std::vector<std::int64_t>* changed = nullptr);
  // Removes one step of what the record no longer keeps at the time `now` (seconds since
  // the epoch): buyers known past their time, lists whose import never ended, and finished
  // lists past their time. True while more is left. `changed` gets the list it took rows
  // or itself from, if any.
  Result<bool> RemoveStep(std::int64_t now, std::vector<std::int64_t>* changed = nullptr);
  // The newest time the record holds (its latest import, its latest buyer known), 0 when
  // it holds none: what the clock is judged by before anything is removed.
  Result<std::int64_t> NewestTime();

  // Every kept setting, by name.
  Result<std::map<std::string, std::string>> ReadSettings();
  // The tags known as full, as tag IDs by shop.
  Result<std::map<std::string, std::set<std::string>>> ReadFullTags();
  std::int64_t LargestListId();
  // The member adds of `shop` sent from `from` up to `to` (seconds since the epoch) that
  // the record held when it was opened: what earlier starts of the program added. Those of
  // this start are the run's own to count.
  Result<std::int64_t> MemberAddsBeforeOpen(const std::string& shop, std::int64_t from, std::int64_t to);
  // Nothing when no list (of `shop`, when given) is left to do.
  Result<std::optional<JournalList>> LastUnfinishedList(const std::optional<std::string>& shop);
  Result<> ReadListSummaries(std::int64_t before, int count, std::vector<ListSummary>& out);
  // The summaries of those of `ids` that are whole lists in the record.
  Result<> ReadListSummaries(const std::vector<std::int64_t>& ids, std::vector<ListSummary>& out);
  // Appends the rows to `out`, which may hold some of them when reading failed.
  Result<> ReadRows(std::int64_t listId, std::int64_t from, int count, std::vector<JournalRow>& out);

 private:
  // Closes; the reason, naming `what` failed and SQLite's own word for it.
  tl::unexpected<std::string> Fail(const char* what);
  // Rolls the transaction back and closes; the reason, naming `what` failed.
  tl::unexpected<std::string> Abandon(const char* what = "无法写入任务记录");
  sqlite3_stmt* Prepare(const char* sql);
  Result<> CheckSchema(int version);
  std::optional<std::int64_t> ReadNumber(const char* pragma);
  // Reads and checks the version and the schema, and switches the file to WAL.
  Result<> CheckVersion();
  Result<> Migrate(const MigrationProgress& progress);
  // The steps from `version` on, in one transaction.
  Result<> RunMigrations(int version);
  // The transaction is left to the caller.
  Result<> ApplyPiece(std::string_view ops, std::vector<std::int64_t>* changed);
  // Reads the figures of the list `lists` stands on (id, file name, imported at, login name)
  // with `figures` into a new summary at the end of `out`.
  Result<> ReadSummary(sqlite3_stmt* lists, sqlite3_stmt* figures, std::vector<ListSummary>& out);
  void Close();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insertList_ = nullptr;
  sqlite3_stmt* wholeList_ = nullptr;
  sqlite3_stmt* importRow_ = nullptr;
  sqlite3_stmt* overtakenRow_ = nullptr;
  sqlite3_stmt* addStatus_ = nullptr;
  sqlite3_stmt* tagStatus_ = nullptr;
  sqlite3_stmt* knownRow_ = nullptr;
  sqlite3_stmt* skippedRow_ = nullptr;
  sqlite3_stmt* reasonRow_ = nullptr;
  sqlite3_stmt* setting_ = nullptr;
  sqlite3_stmt* fullTag_ = nullptr;
  sqlite3_stmt* roomInTag_ = nullptr;
  sqlite3_stmt* forgetKnown_ = nullptr;
  sqlite3_stmt* deleteRows_ = nullptr;
  sqlite3_stmt* deleteList_ = nullptr;
  sqlite3_stmt* dropEmptyList_ = nullptr;
  sqlite3_stmt* memberAdded_ = nullptr;
  sqlite3_stmt* forgetAdds_ = nullptr;
  std::int64_t lastAddBeforeOpen_ = 0;  // the member adds up to this rowid were on record at opening
  std::string path_;
  int version_ = 0;  // the record's, as found or brought up to
  std::int64_t firstListOfRun_ = 1;  // lists below it that are not whole will never be
  std::int64_t keepFinishedSeconds_ = 0;
};

}  // namespace marlowen
