/*
 * Turns a connection's latest SQLite error into a sentence for the seller, so it has to run before
 * another call on that connection replaces the error.
 */
#include "journal/sqlite_problem.h"

#include <cstdio>

namespace marlowen {

std::string SqliteProblem(sqlite3* db) {
  if (db == nullptr) return "内存不足，请关掉别的程序后再试";
  std::fprintf(stderr, "run record: %s\n", sqlite3_errmsg(db));
  // The low byte is the primary code: 266, a failed read, becomes 10, SQLITE_IOERR.
  switch (sqlite3_errcode(db) & 0xFF) {
    case SQLITE_FULL: return "磁盘已满，请腾出空间后重新打开程序";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN: return "记录文件无法打开或没有写入权限，请检查它所在的文件夹";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "记录文件已损坏";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "记录文件正被别的程序使用，请关掉它后重新打开程序";
    case SQLITE_IOERR: return "读写磁盘时出错，请检查磁盘";
    case SQLITE_NOMEM: return "内存不足，请关掉别的程序后再试";
    default: return "数据库出错";
  }
}

}  // namespace marlowen
