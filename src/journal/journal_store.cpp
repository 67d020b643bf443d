#include "journal/journal_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "journal/journal_ops.h"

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
};

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Creates the missing folders of `path`'s parent, each 0700, and tightens the last one,
// which is ours, to 0700 should it exist wider.
std::string MakeFolderFor(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  const std::string folder = path.substr(0, slash);
  for (std::size_t at = 1; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return "无法建立文件夹 " + part + "（" + std::strerror(errno) + "）";
    }
  }
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "无法建立文件夹 " + folder + "（" + std::strerror(errno == 0 ? ENOTDIR : errno) + "）";
  }
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    return "无法设定文件夹权限 " + folder + "（" + std::strerror(errno) + "）";
  }
  return {};
}

// The database file exists 0600 before SQLite opens it; SQLite gives its WAL and
// shared-memory files the same mode.
std::string MakeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "无法打开文件 " + path + "（" + std::strerror(errno) + "）";
  const int changed = fchmod(fd, 0600);
  const int error = errno;
  close(fd);
  if (changed != 0) return "无法设定文件权限 " + path + "（" + std::strerror(error) + "）";
  return {};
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

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

}  // namespace

JournalStore::~JournalStore() { Close(); }

void JournalStore::Close() {
  for (sqlite3_stmt** statement : {&insertList_, &importCells_, &addStatus_, &tagStatus_}) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  // A statement still held by a caller's scope is finalized after this; close_v2 frees the
  // connection then instead of failing now.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string JournalStore::Fail(const char* what) {
  std::string reason = std::string(what) + "（" + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory") + "）";
  Close();
  return OneLine(reason + "：" + path_);
}

sqlite3_stmt* JournalStore::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  return statement;
}

std::string JournalStore::Open(const std::string& path) {
  path_ = path;
  if (std::string error = MakeFolderFor(path); !error.empty()) return OneLine(error);
  if (std::string error = MakeFile(path); !error.empty()) return OneLine(error);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    return Fail("无法打开任务记录");
  }
  sqlite3_extended_result_codes(db_, 1);
  // A lock held elsewhere is waited for briefly, then counts as a failure: the seller's
  // work never waits on the record for long.
  sqlite3_busy_timeout(db_, 1000);
  if (std::string error = Migrate(); !error.empty()) return error;
  insertList_ = Prepare("INSERT INTO lists(id, file_name, imported_at, login_name) VALUES(?1, ?2, ?3, ?4)");
  importCells_ = Prepare(
      "INSERT INTO rows(list_id, idx, number, wangwang) VALUES(?1, ?2, coalesce(?3, x''), coalesce(?4, x''))"
      " ON CONFLICT(list_id, idx) DO UPDATE SET number = coalesce(?3, number), wangwang = coalesce(?4, wangwang)");
  addStatus_ = Prepare(
      "INSERT INTO rows(list_id, idx, add_status, handled_at) VALUES(?1, ?2, ?3, ?4)"
      " ON CONFLICT(list_id, idx) DO UPDATE SET add_status = excluded.add_status,"
      " handled_at = CASE WHEN ?4 = 0 THEN handled_at ELSE ?4 END");
  tagStatus_ = Prepare(
      "INSERT INTO rows(list_id, idx, tag_status, tag_id, tag_name, handled_at, tries)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6 != 0)"
      " ON CONFLICT(list_id, idx) DO UPDATE SET tag_status = excluded.tag_status, tag_id = excluded.tag_id,"
      " tag_name = excluded.tag_name, handled_at = CASE WHEN ?6 = 0 THEN handled_at ELSE ?6 END,"
      " tries = tries + (?6 != 0)");
  if (!insertList_ || !importCells_ || !addStatus_ || !tagStatus_) return Fail("无法读取任务记录");
  return {};
}

std::string JournalStore::Migrate() {
  int version = 0;
  {
    std::unique_ptr<sqlite3_stmt, Finalize> read(Prepare("PRAGMA user_version"));
    if (!read || sqlite3_step(read.get()) != SQLITE_ROW) return Fail("无法读取任务记录");
    version = sqlite3_column_int(read.get(), 0);
  }
  if (version > kSchemaVersion) {
    Close();
    return OneLine("任务记录来自更新的版本（版本 " + std::to_string(version) + "）：" + path_);
  }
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
  if (version == kSchemaVersion) return {};
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail("无法更新任务记录");
  }
  for (int step = version; step < kSchemaVersion; ++step) {
    if (sqlite3_exec(db_, kMigrations[step], nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return Fail("无法更新任务记录");
    }
  }
  // The pragma takes no bound value; the version is our own constant.
  const std::string setVersion = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
  if (sqlite3_exec(db_, setVersion.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return Fail("无法更新任务记录");
  }
  return {};
}

std::string JournalStore::Apply(const std::function<bool(ImportedRow&)>& nextImported,
                                const std::vector<std::string>& pieces) {
  if (db_ == nullptr) return {};
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail("无法写入任务记录");
  }
  ImportedRow imported;
  while (nextImported(imported)) {
    sqlite3_bind_int64(importCells_, 1, imported.list);
    sqlite3_bind_int64(importCells_, 2, imported.row);
    BindText(importCells_, 3, imported.number);
    BindText(importCells_, 4, imported.wangwangId);
    const int result = sqlite3_step(importCells_);
    sqlite3_reset(importCells_);
    if (result != SQLITE_DONE) return Abandon();
  }
  for (const std::string& piece : pieces) {
    if (std::string error = ApplyPiece(piece); !error.empty()) return error;
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return Abandon();
  return {};
}

std::string JournalStore::Abandon() {
  const std::string reason = std::string("无法写入任务记录（") + sqlite3_errmsg(db_) + "）：" + path_;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  Close();
  return OneLine(reason);
}

std::string JournalStore::ApplyPiece(std::string_view ops) {
  using journal_ops::Kind;
  journal_ops::Op op;
  journal_ops::Op next;
  std::int64_t importList = 0;
  bool haveNext = journal_ops::Next(ops, next, importList);
  while (haveNext) {
    op = next;
    haveNext = journal_ops::Next(ops, next, importList);
    sqlite3_stmt* statement = nullptr;
    switch (op.kind) {
      case Kind::kList:
        statement = insertList_;
        sqlite3_bind_int64(statement, 1, op.list);
        BindText(statement, 2, op.texts[0]);
        sqlite3_bind_int64(statement, 3, op.time);
        BindText(statement, 4, op.texts[1]);
        break;
      case Kind::kImportList:
        continue;  // taken up by Next
      case Kind::kNumber:
      case Kind::kWangwang: {
        statement = importCells_;
        sqlite3_bind_int64(statement, 1, op.list);
        sqlite3_bind_int64(statement, 2, op.row);
        sqlite3_bind_null(statement, 3);
        sqlite3_bind_null(statement, 4);
        BindText(statement, op.kind == Kind::kNumber ? 3 : 4, op.texts[0]);
        // The import writes a row's two cells one after the other: one statement for both.
        if (haveNext && next.list == op.list && next.row == op.row &&
            (next.kind == Kind::kNumber || next.kind == Kind::kWangwang) && next.kind != op.kind) {
          BindText(statement, next.kind == Kind::kNumber ? 3 : 4, next.texts[0]);
          haveNext = journal_ops::Next(ops, next, importList);
        }
        break;
      }
      case Kind::kAdd:
        statement = addStatus_;
        sqlite3_bind_int64(statement, 1, op.list);
        sqlite3_bind_int64(statement, 2, op.row);
        BindText(statement, 3, op.texts[0]);
        sqlite3_bind_int64(statement, 4, op.time);
        break;
      case Kind::kTag:
        statement = tagStatus_;
        sqlite3_bind_int64(statement, 1, op.list);
        sqlite3_bind_int64(statement, 2, op.row);
        BindText(statement, 3, op.texts[0]);
        BindText(statement, 4, op.texts[1]);
        BindText(statement, 5, op.texts[2]);
        sqlite3_bind_int64(statement, 6, op.time);
        break;
    }
    const int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (result != SQLITE_DONE) return Abandon();
  }
  return {};
}

std::int64_t JournalStore::LargestListId() {
  if (db_ == nullptr) return 0;
  std::unique_ptr<sqlite3_stmt, Finalize> query(Prepare("SELECT coalesce(max(id), 0) FROM lists"));
  if (!query || sqlite3_step(query.get()) != SQLITE_ROW) return 0;
  return sqlite3_column_int64(query.get(), 0);
}

std::optional<JournalList> JournalStore::LastUnfinishedList(std::string& error) {
  if (db_ == nullptr) return std::nullopt;
  JournalList list;
  {
    std::unique_ptr<sqlite3_stmt, Finalize> query(Prepare(
        "SELECT id, file_name, imported_at, login_name FROM lists WHERE id ="
        " (SELECT max(list_id) FROM rows WHERE add_status = x'')"));
    if (!query) {
      error = Fail("无法读取任务记录");
      return std::nullopt;
    }
    const int result = sqlite3_step(query.get());
    if (result == SQLITE_DONE) return std::nullopt;
    if (result != SQLITE_ROW) {
      error = Fail("无法读取任务记录");
      return std::nullopt;
    }
    list.id = sqlite3_column_int64(query.get(), 0);
    list.fileName = ColumnText(query.get(), 1);
    list.importedAt = sqlite3_column_int64(query.get(), 2);
    list.loginName = ColumnText(query.get(), 3);
  }
  std::unique_ptr<sqlite3_stmt, Finalize> rows(Prepare(
      "SELECT number, wangwang, add_status, tag_status, tag_id, tag_name, handled_at, tries"
      " FROM rows WHERE list_id = ?1 ORDER BY idx"));
  if (!rows) {
    error = Fail("无法读取任务记录");
    return std::nullopt;
  }
  sqlite3_bind_int64(rows.get(), 1, list.id);
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(rows.get())) == SQLITE_ROW) {
    JournalRow& row = list.rows.emplace_back();
    row.number = ColumnText(rows.get(), 0);
    row.wangwangId = ColumnText(rows.get(), 1);
    row.addStatus = ColumnText(rows.get(), 2);
    row.tagStatus = ColumnText(rows.get(), 3);
    row.tagId = ColumnText(rows.get(), 4);
    row.tagName = ColumnText(rows.get(), 5);
    row.handledAt = sqlite3_column_int64(rows.get(), 6);
    row.tries = sqlite3_column_int(rows.get(), 7);
  }
  if (result != SQLITE_DONE) {
    error = Fail("无法读取任务记录");
    return std::nullopt;
  }
  return list;
}

UnfinishedWork JournalStore::Unfinished(std::string& error) {
  UnfinishedWork work;
  if (db_ == nullptr) return work;
  std::unique_ptr<sqlite3_stmt, Finalize> query(
      Prepare("SELECT count(DISTINCT list_id), count(*) FROM rows WHERE add_status = x''"));
  if (!query || sqlite3_step(query.get()) != SQLITE_ROW) {
    error = Fail("无法读取任务记录");
    return work;
  }
  work.lists = sqlite3_column_int(query.get(), 0);
  work.rows = sqlite3_column_int64(query.get(), 1);
  return work;
}

}  // namespace marlowen
