#include "journal/known_buyers.h"

namespace marlowen {

namespace {

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  // A null pointer would bind NULL; the empty text is a zero-length blob, as stored.
  sqlite3_bind_blob(statement, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

}  // namespace

KnownBuyerLookup::~KnownBuyerLookup() {
  sqlite3_finalize(known_);
  sqlite3_close_v2(db_);
}

std::string KnownBuyerLookup::Fail(const char* what) {
  std::string reason = std::string(what) + "（" + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory") + "）：" + path_;
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  sqlite3_finalize(known_);
  known_ = nullptr;
  sqlite3_close_v2(db_);
  db_ = nullptr;
  return reason;
}

std::string KnownBuyerLookup::Open(const std::string& path) {
  path_ = path;
  // The store made the file safe and checked its schema; this only reads it.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    return Fail("无法打开任务记录");
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_timeout(db_, 1000);
  if (sqlite3_prepare_v3(db_, kKnownBuyerSql, -1, SQLITE_PREPARE_PERSISTENT, &known_, nullptr) != SQLITE_OK) {
    return Fail("无法读取任务记录");
  }
  return {};
}

std::string KnownBuyerLookup::Find(const std::string& loginName, const std::string& tagId,
                                   const std::vector<std::string>& wangwangIds, std::vector<bool>& known) {
  known.assign(wangwangIds.size(), false);
  if (db_ == nullptr) return {};
  // One snapshot for the whole batch, rather than one per buyer.
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail("无法读取任务记录");
  BindText(known_, 1, loginName);
  BindText(known_, 2, tagId);
  for (std::size_t i = 0; i < wangwangIds.size(); ++i) {
    if (wangwangIds[i].empty()) continue;
    BindText(known_, 3, wangwangIds[i]);
    const int result = sqlite3_step(known_);
    if (result == SQLITE_ROW) known[i] = sqlite3_column_int(known_, 0) != 0;
    sqlite3_reset(known_);
    if (result != SQLITE_ROW) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return Fail("无法读取任务记录");
    }
  }
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  return {};
}

}  // namespace marlowen
