#pragma once

// The record's answer to "跳过已完成的买家": which buyers a whole list of the same login name
// shows as added and tagged under a tag. It reads on a connection of its own, so that a
// run's look-up never waits behind the writer's commits (the database is in WAL mode:
// readers and the writer do not block each other).

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace marlowen {

class KnownBuyerLookup {
 public:
  // The done rows from one Wangwang ID (?1) on, in the index's order, under one tag ID
  // (?2): read from the index of done rows alone, which holds the statuses as keys so the
  // rows are never read. The status terms are those of the index, word for word, or it
  // could not be used.
  static constexpr const char* kDoneRowsFromSql =
      "SELECT wangwang, list_id FROM rows INDEXED BY rows_done WHERE wangwang >= ?1 AND tag_id = ?2"
      " AND +add_status = x'CCEDBCD3B3C9B9A6' AND +tag_status = x'B1EAC7A9B3C9B9A6' ORDER BY wangwang";
  // The lists that count for a login name (?1): one per import, a short table.
  static constexpr const char* kListsOfShopSql = "SELECT id FROM lists WHERE login_name = ?1 AND whole = 1";

  KnownBuyerLookup() = default;
  ~KnownBuyerLookup();
  KnownBuyerLookup(const KnownBuyerLookup&) = delete;
  KnownBuyerLookup& operator=(const KnownBuyerLookup&) = delete;

  // Opens the database that the journal's store has opened and brought up to date. A
  // failure's reason is one line of UTF-8, and leaves the lookup closed.
  Result<> Open(const std::string& path);
  // One flag per ID, in one read transaction; all false once the lookup is closed. Not
  // thread-safe: the journal serialises the calls. The IDs are looked up in their sorted
  // order, walking the index from one to the next while they lie close together, and
  // seeking afresh where they do not: the more of a list is asked at once, the closer.
  Result<std::vector<bool>> Find(const std::string& loginName, const std::string& tagId,
                                 const std::vector<std::string>& wangwangIds);

 private:
  tl::unexpected<std::string> Fail(const char* what);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* doneRows_ = nullptr;
  sqlite3_stmt* lists_ = nullptr;
  std::string path_;
};

}  // namespace marlowen
