#include "journal/journal_store.h"

#include <algorithm>
#include <cstring>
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
  SqliteStatement query(db, "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_schema ORDER BY type, name");
  if (!query) return "?";
  int result = SQLITE_ROW;
  while ((result = query.Step()) == SQLITE_ROW) {
    for (int column = 0; column < 4; ++column) {
      // Blanks as one: the same statement laid out otherwise is the same schema.
      bool blank = false;
      for (const char c : query.View(column)) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (!space) schema += c;
        else if (!blank) schema += ' ';
        blank = space;
      }
      schema += '\x1f';
    }
    schema += '\n';
  }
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

}  // namespace

struct JournalStore::Statements {
  RecordStatement insertList, wholeList, importRow, overtakenRow, addStatus, tagStatus, skippedRow, reasonRow, setting, fullTag,
      roomInTag, deleteRows, listRows, deleteList, memberAdded;
  // After the records that may make a row's buyer known, and after rows are taken out.
  SqliteStatement knownRow, dropEmptyList;
  // The removal's steps.
  SqliteStatement forgetKnown, forgetAdds;
};

JournalStore::RecordStatement::RecordStatement(sqlite3* db, const char* statement, journal_ops::Kind kind)
    : sql(db, statement, true) {
  if (!sql) return;
  const journal_ops::Fields fields = journal_ops::FieldsOf(kind);
  list = sql.Parameter(":list");
  if (fields.row != nullptr) row = sql.Parameter(fields.row);
  if (fields.time != nullptr) time = sql.Parameter(fields.time);
  for (std::size_t i = 0; i < fields.TextCount(); ++i) texts[i] = sql.Parameter(fields.texts[i]);
  // A parameter the kind does not fill would be bound to NULL, and a row or a tag named
  // by it silently never found: such a statement is refused as if SQLite had refused it.
  std::set<int> filled{list, row, time};
  filled.insert(std::begin(texts), std::end(texts));
  filled.erase(0);
  if (static_cast<int>(filled.size()) != sql.ParameterCount()) sql = {};
}

void JournalStore::RecordStatement::Bind(const journal_ops::Op& op) {
  // A field the statement does not name binds nothing.
  sql.BindInt(list, op.list);
  sql.BindInt(row, op.row);
  sql.BindInt(time, op.time);
  for (int i = 0; i < 5; ++i) sql.BindText(texts[i], op.texts[i]);
}

JournalStore::JournalStore() = default;
JournalStore::~JournalStore() { Close(); }

void JournalStore::Close() {
  statements_.reset();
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
  using journal_ops::Kind;
  bool prepared = true;
  const auto record = [&](const char* sql, Kind kind) {
    RecordStatement statement(db_, sql, kind);
    prepared = prepared && statement;
    return statement;
  };
  const auto persistent = [&](const char* sql) {
    SqliteStatement statement(db_, sql, true);
    prepared = prepared && statement;
    return statement;
  };
  auto statements = std::make_unique<Statements>();
  Statements& s = *statements;
  s.insertList = record(
      "INSERT INTO lists(id, file_name, imported_at, login_name, whole) VALUES(:list, :file_name, :imported_at,"
      " :login_name, 0)",
      Kind::kList);
  s.wholeList = record("UPDATE lists SET whole = 1 WHERE id = :list", Kind::kWhole);
  // A worker's outcome may be in before its row's import: each leaves the other's columns.
  // Such a row may already be done, and only now names its buyer.
  // No RETURNING: SQLite gathers its rows in a temporary table opened and closed for every
  // row, which took half the writer's time of an import. An overtaken row is rare; it is
  // told by the insert changing nothing.
  s.importRow = record(
      "INSERT INTO rows(list_id, idx, number, wangwang, add_status) VALUES(:list, :row, :number, :wangwang, :mark)"
      " ON CONFLICT(list_id, idx) DO NOTHING",
      Kind::kImported);
  s.overtakenRow = record(
      "UPDATE rows SET number = :number, wangwang = :wangwang WHERE list_id = :list AND idx = :row", Kind::kImported);
  s.addStatus = record(
      "INSERT INTO rows(list_id, idx, add_status, handled_at, shop, reason)"
      " VALUES(:list, :row, :add_status, :handled_at, :shop, :reason)"
      " ON CONFLICT(list_id, idx) DO UPDATE SET add_status = excluded.add_status, handled_at = excluded.handled_at,"
      " shop = excluded.shop, reason = excluded.reason",
      Kind::kAdd);
  s.tagStatus = record(
      "INSERT INTO rows(list_id, idx, tag_status, tag_id, tag_name, handled_at, tries, shop, reason)"
      " VALUES(:list, :row, :tag_status, :tag_id, :tag_name, :handled_at, 1, :shop, :reason)"
      " ON CONFLICT(list_id, idx) DO UPDATE SET tag_status = excluded.tag_status, tag_id = excluded.tag_id,"
      " tag_name = excluded.tag_name, handled_at = excluded.handled_at, tries = tries + 1, shop = excluded.shop,"
      " reason = excluded.reason",
      Kind::kTag);
  s.reasonRow = record(
      "INSERT INTO rows(list_id, idx, reason) VALUES(:list, :row, :reason)"
      " ON CONFLICT(list_id, idx) DO UPDATE SET reason = excluded.reason",
      Kind::kReason);
  // The row's buyer, once the row is added and tagged and names the buyer, is known under
  // the tag for the shop the row's requests were made for.
  s.knownRow = persistent(
      "INSERT INTO known(shop, tag_id, wangwang, done_at)"
      " SELECT shop, tag_id, wangwang, handled_at FROM rows"
      " WHERE list_id = :list AND idx = :row AND add_status = x'CCEDBCD3B3C9B9A6'"
      " AND tag_status = x'B1EAC7A9B3C9B9A6' AND wangwang <> x''"
      " ON CONFLICT(shop, tag_id, wangwang) DO UPDATE SET done_at = excluded.done_at");
  // A skip is no member-group step: the tries stay as they were. It leaves the known
  // buyers as they are.
  s.skippedRow = record(
      "INSERT INTO rows(list_id, idx, add_status, tag_status, tag_id, tag_name, handled_at)"
      " VALUES(:list, :row, :add_status, :tag_status, :tag_id, :tag_name, :handled_at)"
      " ON CONFLICT(list_id, idx) DO UPDATE SET add_status = excluded.add_status, tag_status = excluded.tag_status,"
      " tag_id = excluded.tag_id, tag_name = excluded.tag_name, handled_at = excluded.handled_at, reason = x''",
      Kind::kSkipped);
  s.setting = record(
      "INSERT INTO settings(name, value) VALUES(:name, :value) ON CONFLICT(name) DO UPDATE SET value = excluded.value",
      Kind::kSetting);
  s.fullTag = record(
      "INSERT INTO full_tags(shop, tag_id, tag_name, full_at) VALUES(:shop, :tag_id, :tag_name, :full_at)"
      " ON CONFLICT(shop, tag_id) DO UPDATE SET tag_name = excluded.tag_name, full_at = excluded.full_at",
      Kind::kFullTag);
  s.roomInTag = record("DELETE FROM full_tags WHERE shop = :shop AND tag_id = :tag_id", Kind::kFullTag);
  s.forgetKnown = persistent(
      "DELETE FROM known WHERE (shop, tag_id, wangwang) IN"
      " (SELECT shop, tag_id, wangwang FROM known WHERE done_at < :before ORDER BY done_at LIMIT :limit)");
  // Rows the seller took out of a list; the buyers they made known stay known: those
  // buyers were added.
  s.deleteRows = record("DELETE FROM rows WHERE list_id = :list AND idx >= :first AND idx < :end", Kind::kDeleted);
  // A list the seller deletes goes with all its rows; the known buyers stay, as above.
  s.listRows = record("DELETE FROM rows WHERE list_id = :list", Kind::kDelete);
  s.deleteList = record("DELETE FROM lists WHERE id = :list", Kind::kDelete);
  s.memberAdded = record("INSERT INTO member_adds(shop, at) VALUES(:shop, :at)", Kind::kMemberAdded);
  s.forgetAdds = persistent(
      "DELETE FROM member_adds WHERE rowid IN (SELECT rowid FROM member_adds WHERE at < :before LIMIT :limit)");
  // A list whose last rows the seller took out holds nothing to load, export or show: it
  // goes with them.
  s.dropEmptyList = persistent(
      "DELETE FROM lists WHERE id = :list AND whole = 1 AND NOT EXISTS (SELECT 1 FROM rows WHERE list_id = :list)");
  if (!prepared) return Fail("无法读取任务记录");
  statements_ = std::move(statements);
  firstListOfRun_ = LargestListId() + 1;
  {
    SqliteStatement last = Prepare("SELECT coalesce(max(rowid), 0) FROM member_adds");
    if (!last || last.Step() != SQLITE_ROW) return Fail("无法读取任务记录");
    lastAddBeforeOpen_ = last.Int(0);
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
  SqliteStatement read = Prepare(pragma);
  if (!read || read.Step() != SQLITE_ROW) return std::nullopt;
  return read.Int(0);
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
    SqliteStatement mode = Prepare("PRAGMA journal_mode=WAL");
    if (!mode || mode.Step() != SQLITE_ROW) return Fail("无法读取任务记录");
    if (mode.View(0) != "wal") return Fail("任务记录无法使用预写日志");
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
    Statements& s = *statements_;
    RecordStatement* statement = nullptr;
    switch (op.kind) {
      case Kind::kList: statement = &s.insertList; break;
      case Kind::kWhole: statement = &s.wholeList; break;
      case Kind::kDelete:
        s.listRows.Bind(op);
        if (!s.listRows.sql.Run()) return Abandon();
        statement = &s.deleteList;
        break;
      case Kind::kImported: statement = &s.importRow; break;
      case Kind::kAdd: statement = &s.addStatus; break;
      case Kind::kTag: statement = &s.tagStatus; break;
      case Kind::kReason: statement = &s.reasonRow; break;
      case Kind::kSkipped: statement = &s.skippedRow; break;
      case Kind::kSetting: statement = &s.setting; break;
      case Kind::kFullTag: statement = op.row != 0 ? &s.fullTag : &s.roomInTag; break;
      case Kind::kDeleted: statement = &s.deleteRows; break;
      case Kind::kMemberAdded: statement = &s.memberAdded; break;
    }
    statement->Bind(op);
    SqliteStatement& sql = statement->sql;
    if (!sql.Run()) return Abandon();
    // An outcome came before the row's import: the row gets its cells, and it may be done
    // already, which only now names its buyer.
    const bool overtaken = op.kind == Kind::kImported && sqlite3_changes(db_) == 0;
    if (overtaken) {
      s.overtakenRow.Bind(op);
      if (!s.overtakenRow.sql.Run()) return Abandon();
    }
    if (op.kind == Kind::kDeleted) {
      s.dropEmptyList.BindInt(":list", op.list);
      if (!s.dropEmptyList.Run()) return Abandon();
    }
    const bool mayBeDone = overtaken || (op.kind == Kind::kTag && op.texts[0] == kTaggedStatus) ||
                           (op.kind == Kind::kAdd && op.texts[0] == kAddedStatus);
    if (mayBeDone) {
      s.knownRow.BindInt(":list", op.list);
      s.knownRow.BindInt(":row", op.row);
      if (!s.knownRow.Run()) return Abandon();
    }
  }
  return {};
}

Result<bool> JournalStore::RemoveStep(std::int64_t now, std::vector<std::int64_t>* changed) {
  if (db_ == nullptr) return false;
  const std::int64_t cutoff = now - keepFinishedSeconds_;
  SqliteStatement& forgetKnown = statements_->forgetKnown;
  forgetKnown.BindInt(":before", cutoff);
  forgetKnown.BindInt(":limit", kRemoveRowsPerStep);
  if (!forgetKnown.Run()) return Fail("无法整理任务记录");
  if (sqlite3_changes(db_) > 0) return true;
  SqliteStatement& forgetAdds = statements_->forgetAdds;
  forgetAdds.BindInt(":before", now - kKeepMemberAddsSeconds);
  forgetAdds.BindInt(":limit", kRemoveRowsPerStep);
  if (!forgetAdds.Run()) return Fail("无法整理任务记录");
  if (sqlite3_changes(db_) > 0) return true;
  std::int64_t list = 0;
  {
    SqliteStatement find = Prepare(
        "SELECT id FROM lists WHERE (whole = 0 AND id < :first_of_run) OR (whole = 1 AND imported_at < :before AND"
        " NOT EXISTS (SELECT 1 FROM rows INDEXED BY rows_unfinished WHERE list_id = lists.id AND add_status = x''))"
        " LIMIT 1");
    if (!find) return Fail("无法整理任务记录");
    find.BindInt(":first_of_run", firstListOfRun_);
    find.BindInt(":before", cutoff);
    const int result = find.Step();
    if (result == SQLITE_DONE) return false;
    if (result != SQLITE_ROW) return Fail("无法整理任务记录");
    list = find.Int(0);
  }
  if (changed != nullptr) changed->push_back(list);
  // A step at a time, so that the seller's writes never wait long behind the removal.
  SqliteStatement rows = Prepare(
      "DELETE FROM rows WHERE list_id = :list AND idx < (SELECT min(idx) FROM rows WHERE list_id = :list) + :limit");
  SqliteStatement header = Prepare("DELETE FROM lists WHERE id = :list");
  if (!rows || !header) return Fail("无法整理任务记录");
  rows.BindInt(":list", list);
  rows.BindInt(":limit", kRemoveRowsPerStep);
  if (rows.Step() != SQLITE_DONE) return Fail("无法整理任务记录");
  if (sqlite3_changes(db_) == 0) {
    header.BindInt(":list", list);
    if (header.Step() != SQLITE_DONE) return Fail("无法整理任务记录");
  }
  return true;
}

Result<std::int64_t> JournalStore::NewestTime() {
  if (db_ == nullptr) return 0;
  // Both through an index or a small table: the rows themselves are never scanned.
  SqliteStatement query = Prepare(
      "SELECT max(coalesce((SELECT max(imported_at) FROM lists), 0), coalesce((SELECT max(done_at) FROM known), 0))");
  if (!query || query.Step() != SQLITE_ROW) return Fail("无法读取任务记录");
  return query.Int(0);
}

Result<std::map<std::string, std::string>> JournalStore::ReadSettings() {
  std::map<std::string, std::string> settings;
  if (db_ == nullptr) return settings;
  SqliteStatement query = Prepare("SELECT name, value FROM settings");
  if (!query) return Fail("无法读取任务记录");
  int result = SQLITE_ROW;
  while ((result = query.Step()) == SQLITE_ROW) settings[query.Text(0)] = query.Text(1);
  if (result != SQLITE_DONE) return Fail("无法读取任务记录");
  return settings;
}

Result<std::int64_t> JournalStore::MemberAddsBeforeOpen(const std::string& shop, std::int64_t from, std::int64_t to) {
  if (db_ == nullptr) return 0;
  SqliteStatement query = Prepare(
      "SELECT count(*) FROM member_adds WHERE shop = :shop AND at >= :from AND at < :to AND rowid <= :last_before_open");
  if (!query) return Fail("无法读取任务记录");
  query.BindText(":shop", shop);
  query.BindInt(":from", from);
  query.BindInt(":to", to);
  query.BindInt(":last_before_open", lastAddBeforeOpen_);
  if (query.Step() != SQLITE_ROW) return Fail("无法读取任务记录");
  return query.Int(0);
}

Result<std::map<std::string, std::set<std::string>>> JournalStore::ReadFullTags() {
  std::map<std::string, std::set<std::string>> full;
  if (db_ == nullptr) return full;
  SqliteStatement query = Prepare("SELECT shop, tag_id FROM full_tags");
  if (!query) return Fail("无法读取任务记录");
  int result = SQLITE_ROW;
  while ((result = query.Step()) == SQLITE_ROW) full[query.Text(0)].insert(query.Text(1));
  if (result != SQLITE_DONE) return Fail("无法读取任务记录");
  return full;
}

std::int64_t JournalStore::LargestListId() {
  if (db_ == nullptr) return 0;
  SqliteStatement query = Prepare("SELECT coalesce(max(id), 0) FROM lists");
  if (!query || query.Step() != SQLITE_ROW) return 0;
  return query.Int(0);
}

Result<std::optional<JournalList>> JournalStore::LastUnfinishedList(const std::optional<std::string>& shop) {
  if (db_ == nullptr) return std::nullopt;
  JournalList list;
  SqliteStatement query = Prepare(kLastUnfinishedListSql);
  SqliteStatement count = Prepare(kUnfinishedRowsSql);
  if (!query || !count) return Fail("无法读取任务记录");
  // Newest first, past the lists of other shops: lists left to do are few.
  for (;;) {
    const int result = query.Step();
    if (result == SQLITE_DONE) return std::nullopt;
    if (result != SQLITE_ROW) return Fail("无法读取任务记录");
    list.loginName = query.Text(3);
    // A list imported with no login name belongs to no shop in particular: to every one.
    if (!shop || list.loginName.empty() || ShopOf(list.loginName) == *shop) break;
  }
  list.id = query.Int(0);
  list.fileName = query.Text(1);
  list.importedAt = query.Int(2);
  count.BindInt(":list", list.id);
  if (count.Step() != SQLITE_ROW) return Fail("无法读取任务记录");
  list.unfinishedRows = count.Int(0);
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
    " FROM rows WHERE list_id = :list";

}  // namespace

Result<> JournalStore::ReadSummary(const SqliteStatement& lists, SqliteStatement& figures,
                                   std::vector<ListSummary>& out) {
  ListSummary& list = out.emplace_back();
  list.id = lists.Int(0);
  list.fileName = lists.Text(1);
  list.importedAt = lists.Int(2);
  list.shop = ShopOf(lists.Text(3));
  figures.BindInt(":list", list.id);
  if (figures.Step() != SQLITE_ROW) return Fail("无法读取任务记录");
  list.rows = figures.Int(0);
  list.added = figures.Int(1);
  list.tagged = figures.Int(2);
  list.failed = figures.Int(3);
  list.unfinished = figures.Int(4);
  list.tagNames = TagsFromHex(figures.View(5));
  figures.Reset();
  return {};
}

Result<> JournalStore::ReadListSummaries(std::int64_t before, int count, std::vector<ListSummary>& out) {
  if (db_ == nullptr) return {};
  SqliteStatement lists = Prepare(
      "SELECT id, file_name, imported_at, login_name FROM lists WHERE whole = 1 AND (:before = 0 OR id < :before)"
      " ORDER BY id DESC LIMIT :count");
  SqliteStatement figures = Prepare(kListFiguresSql);
  if (!lists || !figures) return Fail("无法读取任务记录");
  lists.BindInt(":before", before);
  lists.BindInt(":count", count);
  int result = SQLITE_ROW;
  while ((result = lists.Step()) == SQLITE_ROW) {
    if (Result<> read = ReadSummary(lists, figures, out); !read) return read;
  }
  if (result != SQLITE_DONE) return Fail("无法读取任务记录");
  return {};
}

Result<> JournalStore::ReadListSummaries(const std::vector<std::int64_t>& ids, std::vector<ListSummary>& out) {
  if (db_ == nullptr) return {};
  SqliteStatement lists =
      Prepare("SELECT id, file_name, imported_at, login_name FROM lists WHERE whole = 1 AND id = :list");
  SqliteStatement figures = Prepare(kListFiguresSql);
  if (!lists || !figures) return Fail("无法读取任务记录");
  const int listParameter = lists.Parameter(":list");
  for (const std::int64_t id : ids) {
    lists.BindInt(listParameter, id);
    const int result = lists.Step();
    if (result == SQLITE_ROW) {
      if (Result<> read = ReadSummary(lists, figures, out); !read) return read;
    } else if (result != SQLITE_DONE) {
      return Fail("无法读取任务记录");
    }
    lists.Reset();
  }
  return {};
}

Result<> JournalStore::ReadRows(std::int64_t listId, std::int64_t from, int count, std::vector<JournalRow>& out) {
  if (db_ == nullptr) return {};
  SqliteStatement rows = Prepare(
      "SELECT number, wangwang, add_status, tag_status, tag_id, tag_name, handled_at, tries, idx, reason"
      " FROM rows WHERE list_id = :list AND idx >= :from ORDER BY idx LIMIT :count");
  if (!rows) return Fail("无法读取任务记录");
  rows.BindInt(":list", listId);
  rows.BindInt(":from", from);
  rows.BindInt(":count", count);
  int result = SQLITE_ROW;
  while ((result = rows.Step()) == SQLITE_ROW) {
    JournalRow& row = out.emplace_back();
    row.number = rows.Text(0);
    row.wangwangId = rows.Text(1);
    row.addStatus = rows.Text(2);
    row.tagStatus = rows.Text(3);
    row.tagId = rows.Text(4);
    row.tagName = rows.Text(5);
    row.handledAt = rows.Int(6);
    row.tries = static_cast<int>(rows.Int(7));
    row.index = rows.Int(8);
    row.reason = rows.Text(9);
  }
  if (result != SQLITE_DONE) return Fail("无法读取任务记录");
  return {};
}

}  // namespace marlowen
