#include "journal/known_buyers.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <utility>

#include "journal/sqlite_problem.h"

namespace marlowen {

namespace {

// Rows the walk steps over towards the next ID before it seeks instead: a step costs a
// tenth of a seek.
constexpr int kStepsBeforeSeek = 4;

}  // namespace

KnownBuyerLookup::~KnownBuyerLookup() {
  known_ = {};
  sqlite3_close_v2(db_);
}

tl::unexpected<std::string> KnownBuyerLookup::Fail(const char* what) {
  std::string reason = std::string(what) + "（" + SqliteProblem(db_) + "）：" + path_;
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  known_ = {};
  sqlite3_close_v2(db_);
  db_ = nullptr;
  return Failure(std::move(reason));
}

Result<> KnownBuyerLookup::Open(const std::string& path) {
  path_ = path;
  // The store made the file safe and checked its schema; this only reads it.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    return Fail("无法打开任务记录");
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_timeout(db_, 1000);
  // The walk reads the table at many places: through a memory map a page costs no system
  // call. Only the file's own pages are mapped; the WAL's are read as ever.
  if (sqlite3_exec(db_, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail("无法读取任务记录");
  }
  known_ = SqliteStatement(db_, kKnownFromSql, true);
  if (!known_) return Fail("无法读取任务记录");
  from_ = known_.Parameter(":from");
  return {};
}

Result<std::vector<bool>> KnownBuyerLookup::Find(const std::string& shop, const std::string& tagId,
                                                 const std::vector<std::string>& wangwangIds) {
  std::vector<bool> known(wangwangIds.size(), false);
  if (db_ == nullptr || wangwangIds.empty()) return known;
  // One snapshot for the whole batch, rather than one per buyer.
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail("无法读取任务记录");
  int result = SQLITE_ROW;
  std::vector<std::size_t> order(wangwangIds.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return wangwangIds[a] < wangwangIds[b]; });
  known_.BindText(":shop", shop);
  known_.BindText(":tag_id", tagId);
  bool positioned = false;  // the walk has begun; `key` is its row, unless it ran off the end
  std::string_view key;
  const auto take = [&] {
    result = known_.Step();
    key = result == SQLITE_ROW ? known_.View(0) : std::string_view();
  };
  const auto seek = [&](const std::string& id) {
    known_.Reset();
    known_.BindText(from_, id);
    take();
    positioned = true;
  };
  const auto going = [&] { return result == SQLITE_ROW || result == SQLITE_DONE; };
  for (std::size_t i = 0; i < order.size() && going(); ++i) {
    const std::string& id = wangwangIds[order[i]];
    if (id.empty()) continue;
    // The same buyer again (a list that holds yesterday's buyers and today's orders): the
    // walk has passed that buyer already, and the answer is the same.
    if (i > 0 && id == wangwangIds[order[i - 1]]) {
      known[order[i]] = known[order[i - 1]];
      continue;
    }
    if (!positioned) seek(id);
    for (int steps = 0; result == SQLITE_ROW && key < id && steps < kStepsBeforeSeek; ++steps) take();
    if (result == SQLITE_ROW && key < id) seek(id);
    // Past the table's last buyer every later ID is unknown too.
    if (result == SQLITE_DONE) break;
    known[order[i]] = result == SQLITE_ROW && key == id;
  }
  known_.Reset();
  if (!going()) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return Fail("无法读取任务记录");
  }
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  return known;
}

}  // namespace marlowen
