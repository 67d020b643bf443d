#pragma once

// The record's answer to "跳过已完成的买家": which buyers a whole list of the same login name
// shows as added and tagged under a tag. It reads on a connection of its own, so that a
// run's look-up never waits behind the writer's commits (the database is in WAL mode:
// readers and the writer do not block each other).

#include <sqlite3.h>

#include <string>
#include <vector>

namespace marlowen {

class KnownBuyerLookup {
 public:
  // One buyer: ?1 the login name, ?2 the tag ID, ?3 the Wangwang ID. Through the index of
  // done rows alone (it holds the statuses as keys, so the rows are never read): the
  // status terms are those of the index, word for word, or the index could not be used.
  static constexpr const char* kKnownBuyerSql =
      "SELECT EXISTS (SELECT 1 FROM rows INDEXED BY rows_done JOIN lists ON lists.id = rows.list_id"
      " WHERE rows.wangwang = ?3 AND rows.tag_id = ?2"
      " AND add_status IN (x'CCEDBCD3B3C9B9A6', x'D2D1CCF8B9FD')"
      " AND tag_status IN (x'B1EAC7A9B3C9B9A6', x'D2D1D4DAB1EAC7A9D6D0')"
      " AND lists.login_name = ?1 AND lists.whole = 1)";

  KnownBuyerLookup() = default;
  ~KnownBuyerLookup();
  KnownBuyerLookup(const KnownBuyerLookup&) = delete;
  KnownBuyerLookup& operator=(const KnownBuyerLookup&) = delete;

  // Opens the database that the journal's store has opened and brought up to date; empty
  // on success, else the reason (one line, UTF-8).
  std::string Open(const std::string& path);
  // One flag per ID, in one read transaction; empty on success, else the reason. Not
  // thread-safe: the journal serialises the calls.
  std::string Find(const std::string& loginName, const std::string& tagId, const std::vector<std::string>& wangwangIds,
                   std::vector<bool>& known);

 private:
  std::string Fail(const char* what);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* known_ = nullptr;
  std::string path_;
};

}  // namespace marlowen
