#pragma once

// The record's answer to "跳过已完成的买家": which buyers were added and tagged under a tag
// for the same shop. It reads on a connection of its own, so that a
// run's look-up never waits behind the writer's commits (the database is in WAL mode:
// readers and the writer do not block each other).

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "journal/sqlite_statement.h"
#include "platform/result.h"

namespace marlowen {

class KnownBuyerLookup {
 public:
  // The known buyers of a shop under a tag ID, from one Wangwang ID on, in the order of the
  // table's key.
  static constexpr const char* kKnownFromSql =
      "SELECT wangwang FROM known WHERE shop = :shop AND tag_id = :tag_id AND wangwang >= :from ORDER BY wangwang";

  KnownBuyerLookup() = default;
  ~KnownBuyerLookup();
  KnownBuyerLookup(const KnownBuyerLookup&) = delete;
  KnownBuyerLookup& operator=(const KnownBuyerLookup&) = delete;

  // Opens the database that the journal's store has opened and brought up to date. A
  // failure's reason is one line of UTF-8, and leaves the lookup closed.
  Result<> Open(const std::string& path);
  // One flag per ID, in one read transaction; all false once the lookup is closed. Not
  // thread-safe: the journal serialises the calls. The IDs are looked up in their sorted
  // order, walking the table from one to the next while they lie close together, and
  // seeking afresh where they do not: the more of a list is asked at once, the closer.
  Result<std::vector<bool>> Find(const std::string& shop, const std::string& tagId,
                                 const std::vector<std::string>& wangwangIds);

 private:
  tl::unexpected<std::string> Fail(const char* what);

  SqliteStatement known_;
  int from_ = 0;  // the parameter of the Wangwang ID the walk seeks
  sqlite3* db_ = nullptr;
  std::string path_;
};

}  // namespace marlowen
