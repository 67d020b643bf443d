#pragma once

// Run records as earlier versions of the program left them, for the tests and benchmarks
// that start the real program on a record of many large lists: written straight with
// SQLite, in the statements of the record's own migrations up to the version named, so the
// program takes them as its own and brings them up to date.

#include <sqlite3.h>
#include <sys/stat.h>

#include <string>

namespace marlowen::testing {

// `lists` lists of `rows` rows each, none of them worked yet, imported a day ago (a clock
// far ahead of its record makes the program say so), in
// <dataHome>/marlowen/journal.sqlite3 (the place XDG_DATA_HOME gives the program). False
// when SQLite failed.
inline bool WriteRecordedLists(const std::string& dataHome, int lists, int rows) {
  mkdir(dataHome.c_str(), 0700);
  const std::string folder = dataHome + "/marlowen";
  mkdir(folder.c_str(), 0700);
  const std::string path = folder + "/journal.sqlite3";
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  chmod(path.c_str(), 0600);
  bool ok = sqlite3_exec(db,
                         "PRAGMA synchronous=OFF;"
                         "CREATE TABLE lists(id INTEGER PRIMARY KEY, file_name BLOB NOT NULL,"
                         "  imported_at INTEGER NOT NULL, login_name BLOB NOT NULL);"
                         "CREATE TABLE rows(list_id INTEGER NOT NULL, idx INTEGER NOT NULL,"
                         "  number BLOB NOT NULL DEFAULT x'', wangwang BLOB NOT NULL DEFAULT x'',"
                         "  add_status BLOB NOT NULL DEFAULT x'', tag_status BLOB NOT NULL DEFAULT x'',"
                         "  tag_id BLOB NOT NULL DEFAULT x'', tag_name BLOB NOT NULL DEFAULT x'',"
                         "  handled_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(list_id, idx)) WITHOUT ROWID;"
                         "ALTER TABLE rows ADD COLUMN tries INTEGER NOT NULL DEFAULT 0;"
                         "ALTER TABLE lists ADD COLUMN whole INTEGER NOT NULL DEFAULT 1;"
                         "CREATE INDEX rows_unfinished ON rows(list_id, add_status) WHERE add_status = x'';"
                         "PRAGMA user_version=3;"
                         "BEGIN;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* list = nullptr;
  sqlite3_stmt* row = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO lists(id, file_name, imported_at, login_name)"
                          " VALUES(?1, CAST(?2 AS BLOB), CAST(strftime('%s', 'now') AS INTEGER) - 86400 + ?1, x'')",
                          -1, &list, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db, "INSERT INTO rows(list_id, idx, number, wangwang) VALUES(?1, ?2, ?3, ?4)", -1, &row,
                          nullptr) == SQLITE_OK;
  for (int l = 1; ok && l <= lists; ++l) {
    const std::string fileName = "buyers-" + std::to_string(l) + ".txt";
    sqlite3_bind_int(list, 1, l);
    sqlite3_bind_text(list, 2, fileName.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(list) == SQLITE_DONE && sqlite3_reset(list) == SQLITE_OK;
    for (int r = 0; ok && r < rows; ++r) {
      const std::string number = std::to_string(r + 1);
      const std::string id = "buyer" + std::to_string(l) + "_" + number;
      sqlite3_bind_int(row, 1, l);
      sqlite3_bind_int(row, 2, r);
      sqlite3_bind_blob(row, 3, number.data(), static_cast<int>(number.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(row, 4, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      ok = sqlite3_step(row) == SQLITE_DONE && sqlite3_reset(row) == SQLITE_OK;
    }
  }
  sqlite3_finalize(list);
  sqlite3_finalize(row);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// `lists` lists of `rows` rows each, every row added ("添加成功") and tagged ("标签成功")
// under tag 1002 for the login name "seller", imported now, as version 5 (the last before
// the known buyers had a table of their own) kept them: their buyers in the index of done
// rows, which was filled in no order of its own. The buyer of list l's row r is
// "tb" followed by the digits of 1000000 + l * rows + r backwards. False when SQLite failed.
inline bool WriteDoneListsOfVersion5(const std::string& dataHome, int lists, int rows) {
  mkdir(dataHome.c_str(), 0700);
  const std::string folder = dataHome + "/marlowen";
  mkdir(folder.c_str(), 0700);
  const std::string path = folder + "/journal.sqlite3";
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  chmod(path.c_str(), 0600);
  bool ok = sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL;"
                         "PRAGMA synchronous=OFF;"
                         "CREATE TABLE lists(id INTEGER PRIMARY KEY, file_name BLOB NOT NULL,"
                         "  imported_at INTEGER NOT NULL, login_name BLOB NOT NULL);"
                         "CREATE TABLE rows(list_id INTEGER NOT NULL, idx INTEGER NOT NULL,"
                         "  number BLOB NOT NULL DEFAULT x'', wangwang BLOB NOT NULL DEFAULT x'',"
                         "  add_status BLOB NOT NULL DEFAULT x'', tag_status BLOB NOT NULL DEFAULT x'',"
                         "  tag_id BLOB NOT NULL DEFAULT x'', tag_name BLOB NOT NULL DEFAULT x'',"
                         "  handled_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(list_id, idx)) WITHOUT ROWID;"
                         "ALTER TABLE rows ADD COLUMN tries INTEGER NOT NULL DEFAULT 0;"
                         "ALTER TABLE lists ADD COLUMN whole INTEGER NOT NULL DEFAULT 1;"
                         "CREATE INDEX rows_unfinished ON rows(list_id, add_status) WHERE add_status = x'';"
                         "CREATE TABLE settings(name BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
                         "CREATE INDEX rows_done ON rows(wangwang, tag_id, add_status, tag_status)"
                         "  WHERE +add_status = x'CCEDBCD3B3C9B9A6' AND +tag_status = x'B1EAC7A9B3C9B9A6';"
                         "PRAGMA user_version=5;"
                         "BEGIN;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* list = nullptr;
  sqlite3_stmt* row = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO lists VALUES(?1, CAST(?2 AS BLOB), CAST(strftime('%s', 'now') AS INTEGER),"
                          " CAST('seller' AS BLOB), 1)",
                          -1, &list, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO rows VALUES(?1, ?2, CAST(?3 AS BLOB), CAST(?4 AS BLOB), x'CCEDBCD3B3C9B9A6',"
                          " x'B1EAC7A9B3C9B9A6', CAST('1002' AS BLOB), x'564950BBE1D4B1', 1700000000 + ?2, 1)",
                          -1, &row, nullptr) == SQLITE_OK;
  for (int l = 1; ok && l <= lists; ++l) {
    const std::string fileName = "buyers-" + std::to_string(l) + ".txt";
    sqlite3_bind_int(list, 1, l);
    sqlite3_bind_text(list, 2, fileName.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(list) == SQLITE_DONE && sqlite3_reset(list) == SQLITE_OK;
    for (int r = 0; ok && r < rows; ++r) {
      const std::string number = std::to_string(r + 1);
      std::string digits = std::to_string(1000000LL + static_cast<long long>(l) * rows + r);
      const std::string id = "tb" + std::string(digits.rbegin(), digits.rend());
      sqlite3_bind_int(row, 1, l);
      sqlite3_bind_int(row, 2, r);
      sqlite3_bind_text(row, 3, number.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(row, 4, id.c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(row) == SQLITE_DONE && sqlite3_reset(row) == SQLITE_OK;
    }
  }
  sqlite3_finalize(list);
  sqlite3_finalize(row);
  ok = ok && sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// As WriteDoneListsOfVersion5, brought up to version 7 (the last before a row kept its
// reason) by that version's own steps: the known buyers in a table of their own, and each
// row's shop. False when SQLite failed.
inline bool WriteDoneListsOfVersion7(const std::string& dataHome, int lists, int rows) {
  if (!WriteDoneListsOfVersion5(dataHome, lists, rows)) return false;
  const std::string path = dataHome + "/marlowen/journal.sqlite3";
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  const bool ok =
      sqlite3_exec(db,
                   "BEGIN;"
                   "DROP INDEX rows_done;"
                   "CREATE TABLE known(login_name BLOB NOT NULL, tag_id BLOB NOT NULL, wangwang BLOB NOT NULL,"
                   "  done_at INTEGER NOT NULL, PRIMARY KEY(login_name, tag_id, wangwang)) WITHOUT ROWID;"
                   "INSERT INTO known SELECT lists.login_name, rows.tag_id, rows.wangwang,"
                   "  max(max(rows.handled_at, lists.imported_at))"
                   "  FROM rows NOT INDEXED JOIN lists ON lists.id = rows.list_id"
                   "  WHERE rows.add_status = x'CCEDBCD3B3C9B9A6' AND rows.tag_status = x'B1EAC7A9B3C9B9A6'"
                   "  AND rows.wangwang <> x'' AND lists.whole = 1 GROUP BY 1, 2, 3;"
                   "CREATE INDEX known_by_age ON known(done_at);"
                   "ALTER TABLE rows ADD COLUMN shop BLOB NOT NULL DEFAULT x'';"
                   "ALTER TABLE known RENAME COLUMN login_name TO shop;"
                   "PRAGMA user_version=7;"
                   "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);",
                   nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace marlowen::testing
