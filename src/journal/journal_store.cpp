#include "journal/journal_store.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "journal/journal_ops.h"
#include "journal/sqlite_problem.h"
#include "platform/private_files.h"

namespace marlowen {

namespace {

// Each step brings the schema from its index to the next version; a fresh database runs
// them all. Steps are only ever appended.
constexpr const char* kMigrations[JournalStore::kSchemaVersion] = {
    // 0 -> 1: lists and their rows. Cell texts are the list's local bytes, hence BLOBs.
    "CREATE TABLE lists(id INTEGER PRIMARY KEY, file_name BLOB NOT NULL, imported_at INTEGER NOT NULL,"
    "  login_name BLOB NOT NULL);"
    "CREATE TABLE rows(list_id INTEGER NOT NULL, idx INTEGER NOT NULL,"
    "  number BLOB NOT NULL DEFAULT x'', wangwang BLOB NOT NULL DEFAULT x'',"
    "  add_status BLOB NOT NULL DEFAULT x'', tag_status BLOB NOT NULL DEFAULT x'',"
    "  tag_id BLOB NOT NULL DEFAULT x'', tag_name BLOB NOT NULL DEFAULT x'',"
    "  handled_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(list_id, idx)) WITHOUT ROWID;",
    // 1 -> 2: how many times a row was tried, for "重试失败".
    "ALTER TABLE rows ADD COLUMN tries INTEGER NOT NULL DEFAULT 0;",
    // 2 -> 3: a list counts once its import has ended (the lists before counted at once);
    // the rows left to do are found through an index of their own, not a scan.
    "ALTER TABLE lists ADD COLUMN whole INTEGER NOT NULL DEFAULT 1;"
    "CREATE INDEX rows_unfinished ON rows(list_id, add_status) WHERE add_status = x'';",
    // 3 -> 4: the seller's choices, kept across starts; and the buyers a run may pass over,
    // found through an index of their own that holds nothing else: added ("添加成功", or
    // "已跳过" when an earlier run passed over a buyer already there) and in the tag
    // ("标签成功" or "已在标签中"), in the local code page. The statuses are in the index so
    // that the look-up never reads the rows themselves; the unary plus keeps the planner
    // from seeking on them, which would build two temporary tables for every buyer.
    "CREATE TABLE settings(name BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX rows_done ON rows(wangwang, tag_id, add_status, tag_status)"
    "  WHERE +add_status IN (x'CCEDBCD3B3C9B9A6', x'D2D1CCF8B9FD')"
    "  AND +tag_status IN (x'B1EAC7A9B3C9B9A6', x'D2D1D4DAB1EAC7A9D6D0');",
    // 4 -> 5: the index of done rows holds "添加成功" and "标签成功" alone. A skipped row
    // went into it at a random place of a large tree, which made saving a skip of a
    // million rows take a quarter of a minute; the buyer stays known through the row that
    // was worked.
    "DROP INDEX rows_done;"
    "CREATE INDEX rows_done ON rows(wangwang, tag_id, add_status, tag_status)"
    "  WHERE +add_status = x'CCEDBCD3B3C9B9A6' AND +tag_status = x'B1EAC7A9B3C9B9A6';",
    // 5 -> 6: the buyers added and tagged ("添加成功" + "标签成功") under a tag for a login
    // name, in a table of their own. A later run that passed over the very row that was
    // worked ("已跳过"), or worked it again under another tag, wrote over the only row that
    // made the buyer known, and the next day the buyer was added again. A buyer is known
    // from the outcome on: what the marketplace was told stays told, whatever later becomes
    // of the row or of its list.
    // The old index goes first: the known buyers take the pages it leaves, where the other way
    // round they left the file a third larger with as many free pages (106 -> 139 MB).
    "DROP INDEX rows_done;"
    "CREATE TABLE known(login_name BLOB NOT NULL, tag_id BLOB NOT NULL, wangwang BLOB NOT NULL,"
    "  done_at INTEGER NOT NULL, PRIMARY KEY(login_name, tag_id, wangwang)) WITHOUT ROWID;"
    // A buyer known before stays known at least as long as its list was kept. The rows are
    // read in the table's own order: through an index every done row cost a seek into the
    // table (9.5 s against 2.7 s for a year of 10,000-row lists). They go in by buyer, each
    // buyer's latest first, which the insert keeps: the sort compares a text in front
    // straight from its bytes, where a blob, or a GROUP BY's aggregate, costs a decoded
    // record every time (the fill took half the time). The cast neither changes the bytes
    // nor their order.
    "INSERT OR IGNORE INTO known SELECT lists.login_name, rows.tag_id, rows.wangwang,"
    "  max(rows.handled_at, lists.imported_at)"
    "  FROM rows NOT INDEXED JOIN lists ON lists.id = rows.list_id"
    "  WHERE rows.add_status = x'CCEDBCD3B3C9B9A6' AND rows.tag_status = x'B1EAC7A9B3C9B9A6'"
    "  AND rows.wangwang <> x'' AND lists.whole = 1 ORDER BY CAST(rows.wangwang AS TEXT), 1, 2, 4 DESC;"
    "CREATE INDEX known_by_age ON known(done_at);",
    // 6 -> 7: a buyer is known for the shop its requests were made for, the account before
    // ":" of the login name when its row was claimed, and a row keeps that shop beside the
    // tag it was sent to. Known buyers were filed under the login name in the window at
    // the import: a sub-account's ("店铺:客服1") go under its shop now. Which shop the
    // requests of an earlier row carried was never recorded, so a buyer filed under the
    // shop of the import while a run went out for another stays where it is.
    "ALTER TABLE rows ADD COLUMN shop BLOB NOT NULL DEFAULT x'';"
    "ALTER TABLE known RENAME COLUMN login_name TO shop;"
    // The few login names are found by a seek each, not by reading every known buyer.
    "WITH RECURSIVE names(name) AS (SELECT min(shop) FROM known"
    "  UNION ALL SELECT (SELECT min(shop) FROM known WHERE shop > name) FROM names WHERE name IS NOT NULL)"
    "INSERT INTO known SELECT substr(shop, 1, instr(shop, x'3A') - 1), tag_id, wangwang, done_at FROM known"
    "  WHERE shop IN (SELECT name FROM names WHERE instr(name, x'3A') > 0)"
    "  ON CONFLICT(shop, tag_id, wangwang) DO UPDATE SET done_at = max(done_at, excluded.done_at);"
    "WITH RECURSIVE names(name) AS (SELECT min(shop) FROM known"
    "  UNION ALL SELECT (SELECT min(shop) FROM known WHERE shop > name) FROM names WHERE name IS NOT NULL)"
    "DELETE FROM known WHERE shop IN (SELECT name FROM names WHERE instr(name, x'3A') > 0);",
    // 7 -> 8: why a row failed or stayed unfinished, beside its status texts. Rows worked
    // before were never told why: theirs stays empty.
    "ALTER TABLE rows ADD COLUMN reason BLOB NOT NULL DEFAULT x'';",
    // 8 -> 9: every member update that added a member, by shop and the moment it was sent,
    // so that a shop's caps an hour and a day count what earlier starts of the program
    // added. Rows and lists cannot tell it: a row keeps only its last outcome's time, and
    // the seller may delete lists.
    "CREATE TABLE member_adds(shop BLOB NOT NULL, at INTEGER NOT NULL);"
    "CREATE INDEX member_adds_by_shop ON member_adds(shop, at);",
    // 9 -> 10: the tags a shop's runs found full, so that a run that moves on from a full
    // tag passes over them and the tag box marks them. A tag is no longer full once the
    // marketplace puts a member into it.
    "CREATE TABLE full_tags(shop BLOB NOT NULL, tag_id BLOB NOT NULL, tag_name BLOB NOT NULL,"
    "  full_at INTEGER NOT NULL, PRIMARY KEY(shop, tag_id)) WITHOUT ROWID;",
};

// The two successes in the local code page, after either of which a row may make its buyer
// known. "标签成功", the tag step's:
constexpr std::string_view kTaggedStatus = "\xB1\xEA\xC7\xA9\xB3\xC9\xB9\xA6";
// "添加成功", the add step's.
constexpr std::string_view kAddedStatus = "\xCC\xED\xBC\xD3\xB3\xC9\xB9\xA6";

constexpr int kRemoveRowsPerStep = 20000;

// Member adds are kept this long: a day's cap looks back a calendar day at most.
constexpr std::int64_t kKeepMemberAddsSeconds = 2 * 24 * 60 * 60;

// How often, in SQLite's virtual machine steps, a migration tells how far it is.
constexpr int kProgressSteps = 200000;
// A migration's steps per page of the record it starts from: what its progress is reckoned
// against. Measured: 2,050 on a year of done lists from version 5, 792 on lists never
// worked from version 3, which then ends before its progress has come far. The progress
// never goes past 99% before the end.
constexpr double kMigrationStepsPerPage = 2100;

// What SQLite's progress handler needs to tell a migration's progress.
struct MigrationWatch {
  const JournalStore::MigrationProgress* progress;
  double expectedSteps;
  double steps = 0;
};

int OnMigrationSteps(void* context) {
  auto& watch = *static_cast<MigrationWatch*>(context);
  watch.steps += kProgressSteps;
  // Non-zero gives up the migration at once; its transaction is rolled back.
  return (*watch.progress)(std::min(0.99, watch.steps / watch.expectedSteps)) ? 0 : 1;
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Every table, index, trigger and view of a database, as text, in a fixed order.
std::string SchemaOf(sqlite3* db) {
  std::string schema;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_schema ORDER BY type, name",
                         -1, &query, nullptr) != SQLITE_OK) {
    return "?";
  }
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(query)) == SQLITE_ROW) {
    for (int column = 0; column < 4; ++column) {
      // Blanks as one: the same statement laid out otherwise is the same schema.
      bool blank = false;
      for (const char* c = reinterpret_cast<const char*>(sqlite3_column_text(query, column)); *c != '\0'; ++c) {
        const bool space = *c == ' ' || *c == '\n' || *c == '\t' || *c == '\r';
        if (!space) schema += *c;
        else if (!blank) schema += ' ';
        blank = space;
      }
      schema += '\x1f';
    }
    schema += '\n';
  }
  sqlite3_finalize(query);
  return result == SQLITE_DONE ? schema : "?";
}

// The schema this program makes at `version`, made afresh in memory.
std::string OwnSchema(int version) {
  sqlite3* db = nullptr;
  std::string schema = "!";
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    bool ok = true;
    for (int step = 0; step < version && ok; ++step) {
      ok = sqlite3_exec(db, kMigrations[step], nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (ok) schema = SchemaOf(db);
  }
  sqlite3_close(db);
  return schema;
}

void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
  // A null pointer would bind NULL; the empty text is a zero-length blob.
  sqlite3_bind_blob(statement, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const void* bytes = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  return bytes == nullptr ? std::string() : std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

// The names of "AB,CD" (hex, as SQLite's hex() writes them), each once, in byte order.
std::vector<std::string> TagsFromHex(std::string_view hexList) {
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  std::vector<std::string> names;
  while (!hexList.empty()) {
    const std::size_t comma = std::min(hexList.find(','), hexList.size());
    std::string name;
    for (std::size_t i = 0; i + 1 < comma; i += 2) {
      name += static_cast<char>(nibble(hexList[i]) * 16 + nibble(hexList[i + 1]));
    }
    names.push_back(std::move(name));
    hexList.remove_prefix(std::min(comma + 1, hexList.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

}  // namespace

JournalStore::~JournalStore() { Close(); }

void JournalStore::Close() {
  for (sqlite3_stmt** statement : {&insertList_, &wholeList_, &importRow_, &overtakenRow_, &addStatus_, &tagStatus_, &knownRow_,
                                   &skippedRow_, &reasonRow_, &setting_, &fullTag_, &roomInTag_, &forgetKnown_,
                                   &deleteRows_, &deleteList_, &dropEmptyList_, &memberAdded_, &forgetAdds_}) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  // A statement still held by a caller's scope is finalized after this; close_v2 frees the
  // connection then instead of failing now.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

tl::unexpected<std::string> JournalStore::Fail(const char* what) {
  std::string reason = std::string(what) + "（" + SqliteProblem(db_) + "）";
  Close();
  return Failure(OneLine(reason + "：" + path_));
}

sqlite3_stmt* JournalStore::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  return statement;
}

Result<> JournalStore::Open(const std::string& path, int keepFinishedDays) {
  path_ = path;
  keepFinishedSeconds_ = std::int64_t{keepFinishedDays} * 24 * 60 * 60;
  if (Result<> folder = MakePrivateFolderFor(path, "任务记录"); !folder) return Failure(OneLine(folder.error()));
  // The file exists 0600 before SQLite opens it; SQLite gives its WAL and shared-memory
  // files the same mode.
  if (Result<> file = MakePrivateFile(path, "任务记录", {path + "-wal", path + "-shm"}); !file) {
    return Failure(OneLine(file.error()));
  }
  // SQLite's count of its memory takes a lock around every allocation, the record's
  // writes make millions of them, and nothing here reads the count. Only before SQLite's
  // first use in the process; later it is refused and changes nothing.
  static const int noMemoryCount = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)noMemoryCount;
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    return Fail("无法打开任务记录");
  }
  sqlite3_extended_result_codes(db_, 1);
  // Nothing in the file may run code of its own in our statements.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // A lock held elsewhere is waited for briefly, then counts as a failure: the seller's
  // work never waits on the record for long.
  sqlite3_busy_timeout(db_, 1000);
  return CheckVersion();
}

Result<> JournalStore::Finish(const MigrationProgress& progress) {
  if (db_ == nullptr) return {};
  if (Outdated()) {
    if (Result<> migrated = Migrate(progress); !migrated) return migrated;
  }
  insertList_ = Prepare("INSERT INTO lists(id, file_name, imported_at, login_name, whole) VALUES(?1, ?2, ?3, ?4, 0)");
  wholeList_ = Prepare("UPDATE lists SET whole = 1 WHERE id = ?1");
  // A worker's outcome may be in before its row's import: each leaves the other's columns.
  // Such a row may already be done, and only now names its buyer.
  // No RETURNING: SQLite gathers its rows in a temporary table opened and closed for every
  // row, which took half the writer's time of an import. An overtaken row is rare; it is
  // told by the insert changing nothing.
  importRow_ = Prepare(
      "INSERT INTO rows(list_id, idx, number, wangwang, add_status) VALUES(?1, ?2, ?3, ?4, ?5)"
      " ON CONFLICT(list_id, idx) DO NOTHING");
  overtakenRow_ = Prepare("UPDATE rows SET number = ?3, wangwang = ?4 WHERE list_id = ?1 AND idx = ?2");
  addStatus_ = Prepare(
      "INSERT INTO rows(list_id, idx, add_status, handled_at, shop, reason) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
      " ON CONFLICT(list_id, idx) DO UPDATE SET add_status = excluded.add_status, handled_at = excluded.handled_at,"
      " shop = excluded.shop, reason = excluded.reason");
  tagStatus_ = Prepare(
      "INSERT INTO rows(list_id, idx, tag_status, tag_id, tag_name, handled_at, tries, shop, reason)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8)"
      " ON CONFLICT(list_id, idx) DO UPDATE SET tag_status = excluded.tag_status, tag_id = excluded.tag_id,"
      " tag_name = excluded.tag_name, handled_at = excluded.handled_at, tries = tries + 1, shop = excluded.shop,"
      " reason = excluded.reason");
  reasonRow_ = Prepare(
      "INSERT INTO rows(list_id, idx, reason) VALUES(?1, ?2, ?3)"
      " ON CONFLICT(list_id, idx) DO UPDATE SET reason = excluded.reason");
  // The row's buyer, once the row is added and tagged and names the buyer, is known under
  // the tag for the shop the row's requests were made for.
  knownRow_ = Prepare(
      "INSERT INTO known(shop, tag_id, wangwang, done_at)"
      " SELECT shop, tag_id, wangwang, handled_at FROM rows"
      " WHERE list_id = ?1 AND idx = ?2 AND add_status = x'CCEDBCD3B3C9B9A6'"
      " AND tag_status = x'B1EAC7A9B3C9B9A6' AND wangwang <> x''"
      " ON CONFLICT(shop, tag_id, wangwang) DO UPDATE SET done_at = excluded.done_at");
  // A skip is no member-group step: the tries stay as they were. It leaves the known
  // buyers as they are.
  skippedRow_ = Prepare(
      "INSERT INTO rows(list_id, idx, add_status, tag_status, tag_id, tag_name, handled_at)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"
      " ON CONFLICT(list_id, idx) DO UPDATE SET add_status = excluded.add_status, tag_status = excluded.tag_status,"
      " tag_id = excluded.tag_id, tag_name = excluded.tag_name, handled_at = excluded.handled_at, reason = x''");
  setting_ = Prepare("INSERT INTO settings(name, value) VALUES(?1, ?2) ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  fullTag_ = Prepare(
      "INSERT INTO full_tags(shop, tag_id, tag_name, full_at) VALUES(?1, ?2, ?3, ?4)"
      " ON CONFLICT(shop, tag_id) DO UPDATE SET tag_name = excluded.tag_name, full_at = excluded.full_at");
  roomInTag_ = Prepare("DELETE FROM full_tags WHERE shop = ?1 AND tag_id = ?2");
  forgetKnown_ = Prepare(
      "DELETE FROM known WHERE (shop, tag_id, wangwang) IN"
      " (SELECT shop, tag_id, wangwang FROM known WHERE done_at < ?1 ORDER BY done_at LIMIT ?2)");
  // Rows the seller took out of a list; the buyers they made known stay known: those
  // buyers were added.
  deleteRows_ = Prepare("DELETE FROM rows WHERE list_id = ?1 AND idx >= ?2 AND idx < ?3");
  // A list the seller deletes goes with all its rows; the known buyers stay, as above.
  deleteList_ = Prepare("DELETE FROM lists WHERE id = ?1");
  memberAdded_ = Prepare("INSERT INTO member_adds(shop, at) VALUES(?1, ?2)");
  forgetAdds_ = Prepare("DELETE FROM member_adds WHERE rowid IN (SELECT rowid FROM member_adds WHERE at < ?1 LIMIT ?2)");
  // A list whose last rows the seller took out holds nothing to load, export or show: it
  // goes with them.
  dropEmptyList_ =
      Prepare("DELETE FROM lists WHERE id = ?1 AND whole = 1 AND NOT EXISTS (SELECT 1 FROM rows WHERE list_id = ?1)");
  if (!insertList_ || !wholeList_ || !importRow_ || !overtakenRow_ || !addStatus_ || !tagStatus_ || !knownRow_ || !skippedRow_ ||
      !reasonRow_ || !setting_ || !fullTag_ || !roomInTag_ || !forgetKnown_ || !deleteRows_ || !deleteList_ ||
      !dropEmptyList_ || !memberAdded_ || !forgetAdds_) {
    return Fail("无法读取任务记录");
  }
  firstListOfRun_ = LargestListId() + 1;
  {
    std::unique_ptr<sqlite3_stmt, Finalize> last(Prepare("SELECT coalesce(max(rowid), 0) FROM member_adds"));
    if (!last || sqlite3_step(last.get()) != SQLITE_ROW) return Fail("无法读取任务记录");
    lastAddBeforeOpen_ = sqlite3_column_int64(last.get(), 0);
  }
  return {};
}

Result<> JournalStore::CheckSchema(int version) {
  // A database that holds anything but what this program made at its version (a trigger,
  // a view, an index of someone else's) is not trusted with the seller's record.
  if (SchemaOf(db_) == OwnSchema(version)) return {};
  Close();
  return Failure(OneLine("任务记录不是本程序建立的（表、索引或触发器不符）：" + path_));
}

std::optional<std::int64_t> JournalStore::ReadNumber(const char* pragma) {
  std::unique_ptr<sqlite3_stmt, Finalize> read(Prepare(pragma));
  if (!read || sqlite3_step(read.get()) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(read.get(), 0);
}

Result<> JournalStore::CheckVersion() {
  const std::optional<std::int64_t> readVersion = ReadNumber("PRAGMA user_version");
  if (!readVersion) return Fail("无法读取任务记录");
  const int version = static_cast<int>(*readVersion);
  if (version > kSchemaVersion) {
    Close();
    return Failure(OneLine("任务记录来自更新的版本（版本 " + std::to_string(version) + "）：" + path_));
  }
  // Checked before anything is written: a file that is not ours is left as it was.
  if (Result<> ours = CheckSchema(version); !ours) return ours;
  // Only a database this program understands is switched to WAL: a newer one is left as
  // it is.
  {
    std::unique_ptr<sqlite3_stmt, Finalize> mode(Prepare("PRAGMA journal_mode=WAL"));
    if (!mode || sqlite3_step(mode.get()) != SQLITE_ROW) return Fail("无法读取任务记录");
    if (ColumnText(mode.get(), 0) != "wal") return Fail("任务记录无法使用预写日志");
  }
  // Every commit reaches the disk before a worker goes on: the record survives a power cut.
  if (sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail("无法设定任务记录");
  }
  version_ = version;
  return {};
}

Result<> JournalStore::Migrate(const MigrationProgress& progress) {
  MigrationWatch watch{&progress, kMigrationStepsPerPage * static_cast<double>(ReadNumber("PRAGMA page_count").value_or(1))};
  if (progress) sqlite3_progress_handler(db_, kProgressSteps, OnMigrationSteps, &watch);
  // The system's SQLite may zero every page it frees. An index a migration drops holds
  // nothing its table does not, and the pages it leaves are taken again in the same
  // transaction: zeroing them first wrote the old index out once more (42 MB for a year).
  // Deleted cells keep being zeroed within the pages that are written anyway.
  const std::int64_t secureDelete = ReadNumber("PRAGMA secure_delete").value_or(1);
  sqlite3_exec(db_, "PRAGMA secure_delete=FAST", nullptr, nullptr, nullptr);
  Result<> migrated = RunMigrations(version_);
  if (!migrated) return migrated;  // and the store is closed
  version_ = kSchemaVersion;
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  // Its own constant, as the pragma takes no bound value.
  sqlite3_exec(db_, ("PRAGMA secure_delete=" + std::to_string(secureDelete)).c_str(), nullptr, nullptr, nullptr);
  return migrated;
}

Result<> JournalStore::RunMigrations(int version) {
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail("无法更新任务记录");
  }
  // Another writer of the same record (a window still saving while the next one opens) may
  // have brought it up to date while this one waited for the lock: the steps start from
  // what the file says now, not from what it said before the lock.
  const std::optional<std::int64_t> lockedVersion = ReadNumber("PRAGMA user_version");
  if (!lockedVersion || *lockedVersion < version || *lockedVersion > kSchemaVersion) {
    return Abandon("无法更新任务记录");
  }
  if (*lockedVersion == kSchemaVersion) {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return Abandon("无法更新任务记录");
    return {};
  }
  for (int step = static_cast<int>(*lockedVersion); step < kSchemaVersion; ++step) {
    if (sqlite3_exec(db_, kMigrations[step], nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Abandon("无法更新任务记录");
    }
  }
  // The pragma takes no bound value; the version is our own constant.
  const std::string setVersion = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
  if (sqlite3_exec(db_, setVersion.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Abandon("无法更新任务记录");
  }
  return {};
}

Result<> JournalStore::Apply(const std::vector<std::string>& pieces, std::vector<std::int64_t>* changed) {
  if (db_ == nullptr) return {};
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail("无法写入任务记录");
  }
  for (const std::string& piece : pieces) {
    if (Result<> applied = ApplyPiece(piece, changed); !applied) return applied;
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return Abandon();
  return {};
}

tl::unexpected<std::string> JournalStore::Abandon(const char* what) {
  const std::string reason = std::string(what) + "（" + SqliteProblem(db_) + "）：" + path_;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  Close();
  return Failure(OneLine(reason));
}

Result<> JournalStore::ApplyPiece(std::string_view ops, std::vector<std::int64_t>* changed) {
  using journal_ops::Kind;
  journal_ops::Op op;
  while (journal_ops::Next(ops, op)) {
    // A commit touches a few lists, most of its records one after the other in the same.
    if (changed != nullptr && op.kind != Kind::kSetting && (changed->empty() || changed->back() != op.list) &&
        std::find(changed->begin(), changed->end(), op.list) == changed->end()) {
      changed->push_back(op.list);
    }
    sqlite3_stmt* statement = nullptr;
    bool onRow = true;  // bound to a list's row: ?1 the list, ?2 the row
    switch (op.kind) {
      case Kind::kList:
        statement = insertList_;
        BindText(statement, 2, op.texts[0]);
        sqlite3_bind_int64(statement, 3, op.time);
        BindText(statement, 4, op.texts[1]);
        break;
      case Kind::kWhole: statement = wholeList_; break;
      case Kind::kDelete: {
        sqlite3_bind_int64(deleteRows_, 1, op.list);
        sqlite3_bind_int64(deleteRows_, 2, std::numeric_limits<std::int64_t>::min());
        sqlite3_bind_int64(deleteRows_, 3, std::numeric_limits<std::int64_t>::max());
        const int removed = sqlite3_step(deleteRows_);
        sqlite3_reset(deleteRows_);
        if (removed != SQLITE_DONE) return Abandon();
        statement = deleteList_;
        break;
      }
      case Kind::kImported:
        statement = importRow_;
        for (int i = 0; i < 3; ++i) BindText(statement, 3 + i, op.texts[i]);
        break;
      case Kind::kAdd:
        statement = addStatus_;
        BindText(statement, 3, op.texts[0]);
        sqlite3_bind_int64(statement, 4, op.time);
        BindText(statement, 5, op.texts[1]);
        BindText(statement, 6, op.texts[2]);
        break;
      case Kind::kTag:
        statement = tagStatus_;
        for (int i = 0; i < 3; ++i) BindText(statement, 3 + i, op.texts[i]);
        sqlite3_bind_int64(statement, 6, op.time);
        BindText(statement, 7, op.texts[3]);
        BindText(statement, 8, op.texts[4]);
        break;
      case Kind::kReason:
        statement = reasonRow_;
        BindText(statement, 3, op.texts[0]);
        break;
      case Kind::kSkipped:
        statement = skippedRow_;
        for (int i = 0; i < 4; ++i) BindText(statement, 3 + i, op.texts[i]);
        sqlite3_bind_int64(statement, 7, op.time);
        break;
      case Kind::kSetting:
        statement = setting_;
        onRow = false;
        BindText(statement, 1, op.texts[0]);
        BindText(statement, 2, op.texts[1]);
        break;
      case Kind::kFullTag:
        statement = op.row != 0 ? fullTag_ : roomInTag_;
        onRow = false;
        BindText(statement, 1, op.texts[0]);
        BindText(statement, 2, op.texts[1]);
        if (op.row != 0) {
          BindText(statement, 3, op.texts[2]);
          sqlite3_bind_int64(statement, 4, op.time);
        }
        break;
      case Kind::kDeleted:
        statement = deleteRows_;
        sqlite3_bind_int64(statement, 3, op.time);
        break;
      case Kind::kMemberAdded:
        statement = memberAdded_;
        onRow = false;
        BindText(statement, 1, op.texts[0]);
        sqlite3_bind_int64(statement, 2, op.time);
        break;
    }
    if (onRow) {
      sqlite3_bind_int64(statement, 1, op.list);
      if (op.kind != Kind::kList && op.kind != Kind::kWhole && op.kind != Kind::kDelete) {
        sqlite3_bind_int64(statement, 2, op.row);
      }
    }
    int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (result != SQLITE_DONE) return Abandon();
    // An outcome came before the row's import: the row gets its cells, and it may be done
    // already, which only now names its buyer.
    const bool overtaken = op.kind == Kind::kImported && sqlite3_changes(db_) == 0;
    if (overtaken) {
      sqlite3_bind_int64(overtakenRow_, 1, op.list);
      sqlite3_bind_int64(overtakenRow_, 2, op.row);
      for (int i = 0; i < 2; ++i) BindText(overtakenRow_, 3 + i, op.texts[i]);
      result = sqlite3_step(overtakenRow_);
      sqlite3_reset(overtakenRow_);
      if (result != SQLITE_DONE) return Abandon();
    }
    if (op.kind == Kind::kDeleted) {
      sqlite3_bind_int64(dropEmptyList_, 1, op.list);
      result = sqlite3_step(dropEmptyList_);
      sqlite3_reset(dropEmptyList_);
      if (result != SQLITE_DONE) return Abandon();
    }
    const bool mayBeDone = overtaken || (op.kind == Kind::kTag && op.texts[0] == kTaggedStatus) ||
                           (op.kind == Kind::kAdd && op.texts[0] == kAddedStatus);
    if (mayBeDone) {
      sqlite3_bind_int64(knownRow_, 1, op.list);
      sqlite3_bind_int64(knownRow_, 2, op.row);
      result = sqlite3_step(knownRow_);
      sqlite3_reset(knownRow_);
      if (result != SQLITE_DONE) return Abandon();
    }
  }
  return {};
}

Result<bool> JournalStore::RemoveStep(std::int64_t now, std::vector<std::int64_t>* changed) {
  if (db_ == nullptr) return false;
  const std::int64_t cutoff = now - keepFinishedSeconds_;
  sqlite3_bind_int64(forgetKnown_, 1, cutoff);
  sqlite3_bind_int(forgetKnown_, 2, kRemoveRowsPerStep);
  const int forgot = sqlite3_step(forgetKnown_);
  sqlite3_reset(forgetKnown_);
  if (forgot != SQLITE_DONE) return Fail("无法整理任务记录");
  if (sqlite3_changes(db_) > 0) return true;
  sqlite3_bind_int64(forgetAdds_, 1, now - kKeepMemberAddsSeconds);
  sqlite3_bind_int(forgetAdds_, 2, kRemoveRowsPerStep);
  const int forgotAdds = sqlite3_step(forgetAdds_);
  sqlite3_reset(forgetAdds_);
  if (forgotAdds != SQLITE_DONE) return Fail("无法整理任务记录");
  if (sqlite3_changes(db_) > 0) return true;
  std::int64_t list = 0;
  {
    std::unique_ptr<sqlite3_stmt, Finalize> find(Prepare(
        "SELECT id FROM lists WHERE (whole = 0 AND id < ?1) OR (whole = 1 AND imported_at < ?2 AND NOT EXISTS"
        " (SELECT 1 FROM rows INDEXED BY rows_unfinished WHERE list_id = lists.id AND add_status = x'')) LIMIT 1"));
    if (!find) return Fail("无法整理任务记录");
    sqlite3_bind_int64(find.get(), 1, firstListOfRun_);
    sqlite3_bind_int64(find.get(), 2, cutoff);
    const int result = sqlite3_step(find.get());
    if (result == SQLITE_DONE) return false;
    if (result != SQLITE_ROW) return Fail("无法整理任务记录");
    list = sqlite3_column_int64(find.get(), 0);
  }
  if (changed != nullptr) changed->push_back(list);
  // A step at a time, so that the seller's writes never wait long behind the removal.
  std::unique_ptr<sqlite3_stmt, Finalize> rows(Prepare(
      "DELETE FROM rows WHERE list_id = ?1 AND idx < (SELECT min(idx) FROM rows WHERE list_id = ?1) + ?2"));
  std::unique_ptr<sqlite3_stmt, Finalize> header(Prepare("DELETE FROM lists WHERE id = ?1"));
  if (!rows || !header) return Fail("无法整理任务记录");
  sqlite3_bind_int64(rows.get(), 1, list);
  sqlite3_bind_int(rows.get(), 2, kRemoveRowsPerStep);
  if (sqlite3_step(rows.get()) != SQLITE_DONE) return Fail("无法整理任务记录");
  if (sqlite3_changes(db_) == 0) {
    sqlite3_bind_int64(header.get(), 1, list);
    if (sqlite3_step(header.get()) != SQLITE_DONE) return Fail("无法整理任务记录");
  }
  return true;
}

Result<std::int64_t> JournalStore::NewestTime() {
  if (db_ == nullptr) return 0;
  // Both through an index or a small table: the rows themselves are never scanned.
  std::unique_ptr<sqlite3_stmt, Finalize> query(Prepare(
      "SELECT max(coalesce((SELECT max(imported_at) FROM lists), 0), coalesce((SELECT max(done_at) FROM known), 0))"));
  if (!query || sqlite3_step(query.get()) != SQLITE_ROW) return Fail("无法读取任务记录");
  return sqlite3_column_int64(query.get(), 0);
}

Result<std::map<std::string, std::string>> JournalStore::ReadSettings() {
  std::map<std::string, std::string> settings;
  if (db_ == nullptr) return settings;
  std::unique_ptr<sqlite3_stmt, Finalize> query(Prepare("SELECT name, value FROM settings"));
  if (!query) return Fail("无法读取任务记录");
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(query.get())) == SQLITE_ROW) {
    settings[ColumnText(query.get(), 0)] = ColumnText(query.get(), 1);
  }
  if (result != SQLITE_DONE) return Fail("无法读取任务记录");
  return settings;
}

Result<std::int64_t> JournalStore::MemberAddsBeforeOpen(const std::string& shop, std::int64_t from, std::int64_t to) {
  if (db_ == nullptr) return 0;
  std::unique_ptr<sqlite3_stmt, Finalize> query(Prepare(
      "SELECT count(*) FROM member_adds WHERE shop = ?1 AND at >= ?2 AND at < ?3 AND rowid <= ?4"));
  if (!query) return Fail("无法读取任务记录");
  BindText(query.get(), 1, shop);
  sqlite3_bind_int64(query.get(), 2, from);
  sqlite3_bind_int64(query.get(), 3, to);
  sqlite3_bind_int64(query.get(), 4, lastAddBeforeOpen_);
  if (sqlite3_step(query.get()) != SQLITE_ROW) return Fail("无法读取任务记录");
  return sqlite3_column_int64(query.get(), 0);
}

Result<std::map<std::string, std::set<std::string>>> JournalStore::ReadFullTags() {
  std::map<std::string, std::set<std::string>> full;
  if (db_ == nullptr) return full;
  std::unique_ptr<sqlite3_stmt, Finalize> query(Prepare("SELECT shop, tag_id FROM full_tags"));
  if (!query) return Fail("无法读取任务记录");
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(query.get())) == SQLITE_ROW) {
    full[ColumnText(query.get(), 0)].insert(ColumnText(query.get(), 1));
  }
  if (result != SQLITE_DONE) return Fail("无法读取任务记录");
  return full;
}

std::int64_t JournalStore::LargestListId() {
  if (db_ == nullptr) return 0;
  std::unique_ptr<sqlite3_stmt, Finalize> query(Prepare("SELECT coalesce(max(id), 0) FROM lists"));
  if (!query || sqlite3_step(query.get()) != SQLITE_ROW) return 0;
  return sqlite3_column_int64(query.get(), 0);
}

Result<std::optional<JournalList>> JournalStore::LastUnfinishedList(const std::optional<std::string>& shop) {
  if (db_ == nullptr) return std::nullopt;
  JournalList list;
  std::unique_ptr<sqlite3_stmt, Finalize> query(Prepare(kLastUnfinishedListSql));
  std::unique_ptr<sqlite3_stmt, Finalize> count(Prepare(kUnfinishedRowsSql));
  if (!query || !count) return Fail("无法读取任务记录");
  // Newest first, past the lists of other shops: lists left to do are few.
  for (;;) {
    const int result = sqlite3_step(query.get());
    if (result == SQLITE_DONE) return std::nullopt;
    if (result != SQLITE_ROW) return Fail("无法读取任务记录");
    list.loginName = ColumnText(query.get(), 3);
    // A list imported with no login name belongs to no shop in particular: to every one.
    if (!shop || list.loginName.empty() || ShopOf(list.loginName) == *shop) break;
  }
  list.id = sqlite3_column_int64(query.get(), 0);
  list.fileName = ColumnText(query.get(), 1);
  list.importedAt = sqlite3_column_int64(query.get(), 2);
  sqlite3_bind_int64(count.get(), 1, list.id);
  if (sqlite3_step(count.get()) != SQLITE_ROW) return Fail("无法读取任务记录");
  list.unfinishedRows = sqlite3_column_int64(count.get(), 0);
  return list;
}

namespace {

// One pass over a list's rows, with no sort: the few tags go through a small set of their
// own, in hex so that no name can hold the separator. The statuses are the local code
// page's: "添加成功", "标签成功", "添加失败", "标签失败", and "已在标签中" beside "标签成功"
// for the rows that are in their tag.
constexpr const char* kListFiguresSql =
    "SELECT count(*), total(add_status = x'CCEDBCD3B3C9B9A6'), total(tag_status = x'B1EAC7A9B3C9B9A6'),"
    " total(add_status = x'CCEDBCD3CAA7B0DC' OR tag_status = x'B1EAC7A9CAA7B0DC'), total(add_status = x''),"
    " group_concat(DISTINCT CASE WHEN tag_status IN (x'B1EAC7A9B3C9B9A6', x'D2D1D4DAB1EAC7A9D6D0')"
    "  AND tag_name <> x'' THEN hex(tag_name) END)"
    " FROM rows WHERE list_id = ?1";

}  // namespace

Result<> JournalStore::ReadSummary(sqlite3_stmt* lists, sqlite3_stmt* figures, std::vector<ListSummary>& out) {
  ListSummary& list = out.emplace_back();
  list.id = sqlite3_column_int64(lists, 0);
  list.fileName = ColumnText(lists, 1);
  list.importedAt = sqlite3_column_int64(lists, 2);
  list.shop = ShopOf(ColumnText(lists, 3));
  sqlite3_bind_int64(figures, 1, list.id);
  if (sqlite3_step(figures) != SQLITE_ROW) return Fail("无法读取任务记录");
  list.rows = sqlite3_column_int64(figures, 0);
  list.added = sqlite3_column_int64(figures, 1);
  list.tagged = sqlite3_column_int64(figures, 2);
  list.failed = sqlite3_column_int64(figures, 3);
  list.unfinished = sqlite3_column_int64(figures, 4);
  list.tagNames = TagsFromHex(ColumnText(figures, 5));
  sqlite3_reset(figures);
  return {};
}

Result<> JournalStore::ReadListSummaries(std::int64_t before, int count, std::vector<ListSummary>& out) {
  if (db_ == nullptr) return {};
  std::unique_ptr<sqlite3_stmt, Finalize> lists(Prepare(
      "SELECT id, file_name, imported_at, login_name FROM lists WHERE whole = 1 AND (?1 = 0 OR id < ?1)"
      " ORDER BY id DESC LIMIT ?2"));
  std::unique_ptr<sqlite3_stmt, Finalize> figures(Prepare(kListFiguresSql));
  if (!lists || !figures) return Fail("无法读取任务记录");
  sqlite3_bind_int64(lists.get(), 1, before);
  sqlite3_bind_int(lists.get(), 2, count);
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(lists.get())) == SQLITE_ROW) {
    if (Result<> read = ReadSummary(lists.get(), figures.get(), out); !read) return read;
  }
  if (result != SQLITE_DONE) return Fail("无法读取任务记录");
  return {};
}

Result<> JournalStore::ReadListSummaries(const std::vector<std::int64_t>& ids, std::vector<ListSummary>& out) {
  if (db_ == nullptr) return {};
  std::unique_ptr<sqlite3_stmt, Finalize> lists(
      Prepare("SELECT id, file_name, imported_at, login_name FROM lists WHERE whole = 1 AND id = ?1"));
  std::unique_ptr<sqlite3_stmt, Finalize> figures(Prepare(kListFiguresSql));
  if (!lists || !figures) return Fail("无法读取任务记录");
  for (const std::int64_t id : ids) {
    sqlite3_bind_int64(lists.get(), 1, id);
    const int result = sqlite3_step(lists.get());
    if (result == SQLITE_ROW) {
      if (Result<> read = ReadSummary(lists.get(), figures.get(), out); !read) return read;
    } else if (result != SQLITE_DONE) {
      return Fail("无法读取任务记录");
    }
    sqlite3_reset(lists.get());
  }
  return {};
}

Result<> JournalStore::ReadRows(std::int64_t listId, std::int64_t from, int count, std::vector<JournalRow>& out) {
  if (db_ == nullptr) return {};
  std::unique_ptr<sqlite3_stmt, Finalize> rows(Prepare(
      "SELECT number, wangwang, add_status, tag_status, tag_id, tag_name, handled_at, tries, idx, reason"
      " FROM rows WHERE list_id = ?1 AND idx >= ?2 ORDER BY idx LIMIT ?3"));
  if (!rows) return Fail("无法读取任务记录");
  sqlite3_bind_int64(rows.get(), 1, listId);
  sqlite3_bind_int64(rows.get(), 2, from);
  sqlite3_bind_int(rows.get(), 3, count);
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(rows.get())) == SQLITE_ROW) {
    JournalRow& row = out.emplace_back();
    row.number = ColumnText(rows.get(), 0);
    row.wangwangId = ColumnText(rows.get(), 1);
    row.addStatus = ColumnText(rows.get(), 2);
    row.tagStatus = ColumnText(rows.get(), 3);
    row.tagId = ColumnText(rows.get(), 4);
    row.tagName = ColumnText(rows.get(), 5);
    row.handledAt = sqlite3_column_int64(rows.get(), 6);
    row.tries = sqlite3_column_int(rows.get(), 7);
    row.index = sqlite3_column_int64(rows.get(), 8);
    row.reason = ColumnText(rows.get(), 9);
  }
  if (result != SQLITE_DONE) return Fail("无法读取任务记录");
  return {};
}

}  // namespace marlowen
