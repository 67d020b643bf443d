#include "journal/journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "journal_fixture.h"
#include "platform/controls.h"

namespace marlowen {
namespace {

// Texts as the list holds them, in the local code page.
const std::string kAdded = "\xCC\xED\xBC\xD3\xB3\xC9\xB9\xA6";      // 添加成功
const std::string kAddFailed = "\xCC\xED\xBC\xD3\xCA\xA7\xB0\xDC";  // 添加失败
const std::string kTagged = "\xB1\xEA\xC7\xA9\xB3\xC9\xB9\xA6";     // 标签成功
const std::string kTagFailed = "\xB1\xEA\xC7\xA9\xCA\xA7\xB0\xDC";  // 标签失败
const JournalTag kVipTag = {"VIP\xBB\xE1\xD4\xB1", "1002"};  // VIP会员, the entry VIP会员&*1002|
const std::string kBuyerGbk = "\xD5\xC5\xC8\xFD";                   // 张三

// What the import does: one row per line, the ID first, then the number.
void Import(ListControl& list, const std::vector<std::string>& ids) {
  int number = 0;
  for (const std::string& id : ids) {
    const int row = list.AppendRow();
    list.SetCellText(row, 1, id);
    list.SetCellText(row, 0, std::to_string(++number));
  }
}

using JournalTest = JournalFolder;

// Both ways of wiring the journal to the list: Watch, which also lets the writer read an
// import's rows back from the list, and a handler of the window's own that passes every
// write on, in which case the import's cells travel as copies.
TEST_F(JournalTest, StatusesWrittenByWorkersReadBackAfterReopening) {
  for (const bool watch : {true, false}) {
    SCOPED_TRACE(watch ? "watched" : "own handler");
    std::filesystem::remove_all(root_ + "/marlowen");
    {
      ListControl list;  // outlives the journal, which reads imported rows from it
      Journal journal(path_);
      ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
      if (watch) {
        journal.Watch(list);
      } else {
        list.SetCellWriteHandler(
            [&](int row, int cell, const std::string& text) { journal.OnCellWritten(row, cell, text); });
      }
      journal.SetTagSource([] { return kVipTag; });
      journal.BeginList("buyers.txt", "demo-seller", list.RowCount());
      Import(list, {"alice", kBuyerGbk, "bob", "carol"});
      journal.FinishImport();

      std::thread first([&] {
        list.SetCellText(0, 2, kAdded);
        list.SetCellText(0, 3, kTagged);
      });
      std::thread second([&] {
        list.SetCellText(1, 2, kAddFailed);
        list.SetCellText(1, 3, kTagFailed);
      });
      first.join();
      second.join();
      // A back-off leaves the add status empty; the tag step still runs. Then a retry.
      std::thread([&] { list.SetCellText(2, 3, kTagFailed); }).join();
      std::thread([&] {
        list.SetCellText(1, 2, kAdded);
        list.SetCellText(1, 3, kTagged);
      }).join();
      list.SetCellText(7, 2, kAdded);  // past the end: the list ignores it, so does the journal
    }

    Journal reopened(path_);
    ASSERT_TRUE(reopened.Ok()) << reopened.FailureReason();
    const UnfinishedWork work = reopened.Unfinished();
    EXPECT_EQ(work.lists, 1);
    EXPECT_EQ(work.rows, 2);
    const std::optional<JournalList> list = reopened.LastUnfinishedList();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->fileName, "buyers.txt");
    EXPECT_EQ(list->loginName, "demo-seller");
    EXPECT_GT(list->importedAt, 0);
    ASSERT_EQ(list->rows.size(), 4u);

    struct Expected {
      const char* number;
      std::string id, add, tag;
      int tries;
    };
    const Expected expected[] = {
        {"1", "alice", kAdded, kTagged, 1},
        {"2", kBuyerGbk, kAdded, kTagged, 2},
        {"3", "bob", "", kTagFailed, 1},
        {"4", "carol", "", "", 0},
    };
    for (std::size_t i = 0; i < 4; ++i) {
      const JournalRow& row = list->rows[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(row.number, expected[i].number);
      EXPECT_EQ(row.wangwangId, expected[i].id);
      EXPECT_EQ(row.addStatus, expected[i].add);
      EXPECT_EQ(row.tagStatus, expected[i].tag);
      EXPECT_EQ(row.tries, expected[i].tries);
      EXPECT_EQ(row.handledAt > 0, expected[i].tries > 0);
      EXPECT_EQ(row.tagId, expected[i].tries > 0 ? "1002" : "");
      EXPECT_EQ(row.tagName, expected[i].tries > 0 ? "VIP\xBB\xE1\xD4\xB1" : "");
    }
  }
}

// A worker's status write returns only once it is on disk: another connection opened
// right after sees it, with the journal still open and nothing flushed by hand.
TEST_F(JournalTest, StatusWriteReturnsOnlyOnceCommitted) {
  ListControl list;
  Journal journal(path_);
  ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
  journal.Watch(list);
  journal.BeginList("buyers.txt", "", 0);
  std::vector<std::string> ids;
  for (int i = 0; i < 2000; ++i) ids.push_back("buyer" + std::to_string(i));
  Import(list, ids);
  journal.FinishImport();
  for (const int row : {1999, 0, 1000}) {
    std::thread([&] { list.SetCellText(row, 2, kAdded); }).join();
    EXPECT_EQ(QueryOther("SELECT add_status FROM rows WHERE idx = " + std::to_string(row)), kAdded) << row;
    std::thread([&] { list.SetCellText(row, 3, kTagged); }).join();
    EXPECT_EQ(QueryOther("SELECT tag_status FROM rows WHERE idx = " + std::to_string(row)), kTagged) << row;
  }
}

// A long import reaches the database in steps, whole and in order, while a worker's
// status write in the middle of it still returns only once committed.
TEST_F(JournalTest, LongImportArrivesWholeAroundAStatusWrite) {
  constexpr int kRows = 120001;  // more than one commit takes
  {
    ListControl list;
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    journal.Watch(list);
    list.SetCellText(list.AppendRow(), 1, "a row before the import, in no list");
    journal.BeginList("big.txt", "", list.RowCount());
    for (int i = 0; i < kRows; ++i) {
      const int row = list.AppendRow();
      list.SetCellText(row, 1, "buyer" + std::to_string(i));
      list.SetCellText(row, 0, std::to_string(i + 1));
      if (i == kRows / 2) {
        std::thread([&] { list.SetCellText(11, 2, kAdded); }).join();
        EXPECT_EQ(QueryOther("SELECT add_status FROM rows WHERE idx = 10"), kAdded);
      }
    }
    journal.FinishImport();
  }
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows"), std::to_string(kRows));
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows WHERE number = CAST(CAST(idx + 1 AS TEXT) AS BLOB)"
                       " AND wangwang = CAST('buyer' || idx AS BLOB)"),
            std::to_string(kRows));
  EXPECT_EQ(QueryOther("SELECT number || ' ' || wangwang FROM rows WHERE idx = 10 AND add_status = " +
                       std::string("x'CCEDBCD3B3C9B9A6'")),
            "11 buyer10");
}

TEST_F(JournalTest, FilesArePrivateAndTheDatabaseUsesWal) {
  {
    ListControl list;  // outlives the journal, which reads imported rows from it
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    journal.Watch(list);
    journal.BeginList("buyers.txt", "", 0);
    Import(list, {"alice"});
    std::thread([&] { list.SetCellText(0, 2, kAdded); }).join();
    struct stat info {};
    ASSERT_EQ(stat((root_ + "/marlowen").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const std::string suffix : {"", "-wal", "-shm"}) {
      ASSERT_EQ(stat((path_ + suffix).c_str(), &info), 0) << suffix;
      EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
    }
  }
  EXPECT_EQ(QueryOther("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(QueryOther("PRAGMA user_version"), "2");
}

// A database written by the first version of the schema opens with its rows intact.
TEST_F(JournalTest, OlderSchemaIsBroughtUpToDate) {
  std::filesystem::create_directories(root_ + "/marlowen");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  const char* version1 =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE lists(id INTEGER PRIMARY KEY, file_name BLOB NOT NULL, imported_at INTEGER NOT NULL,"
      "  login_name BLOB NOT NULL);"
      "CREATE TABLE rows(list_id INTEGER NOT NULL, idx INTEGER NOT NULL,"
      "  number BLOB NOT NULL DEFAULT x'', wangwang BLOB NOT NULL DEFAULT x'',"
      "  add_status BLOB NOT NULL DEFAULT x'', tag_status BLOB NOT NULL DEFAULT x'',"
      "  tag_id BLOB NOT NULL DEFAULT x'', tag_name BLOB NOT NULL DEFAULT x'',"
      "  handled_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(list_id, idx)) WITHOUT ROWID;"
      "INSERT INTO lists VALUES(7, 'old.txt', 1700000000, 'seller');"
      "INSERT INTO rows VALUES(7, 0, '1', 'alice', x'CCEDBCD3B3C9B9A6', x'B1EAC7A9B3C9B9A6', '1002', 'VIP',"
      "  1700000100);"
      "INSERT INTO rows(list_id, idx, number, wangwang) VALUES(7, 1, '2', 'bob');"
      "PRAGMA user_version=1;";
  ASSERT_EQ(sqlite3_exec(db, version1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  {
    ListControl window;
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    const std::optional<JournalList> list = journal.LastUnfinishedList();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->id, 7);
    ASSERT_EQ(list->rows.size(), 2u);
    EXPECT_EQ(list->rows[0].addStatus, kAdded);
    EXPECT_EQ(list->rows[0].handledAt, 1700000100);
    EXPECT_EQ(list->rows[0].tries, 0);
    EXPECT_EQ(list->rows[1].wangwangId, "bob");

    // New lists are numbered after the old ones, and the old list takes writes again.
    // Filled as the window does it, its handler already in place: the filling is no
    // handling, neither in the database nor in what export reads.
    journal.Watch(window);
    AppendRecordedRows(*list, window);
    journal.ResumeList(*list, 0);
    EXPECT_EQ(journal.RowDetails(0).handledAt, 1700000100);
    EXPECT_EQ(journal.RowDetails(0).tries, 0);
    EXPECT_EQ(journal.RowDetails(0).tagName, "VIP");
    EXPECT_EQ(journal.RowDetails(1).handledAt, 0);
    EXPECT_EQ(journal.RowDetails(1).tagId, "");
    std::thread([&] { window.SetCellText(1, 2, kAddFailed); }).join();
    journal.BeginList("new.txt", "", window.RowCount());
    Import(window, {"carol"});
  }
  EXPECT_EQ(QueryOther("PRAGMA user_version"), "2");
  EXPECT_EQ(QueryOther("SELECT add_status FROM rows WHERE list_id = 7 AND idx = 1"), kAddFailed);
  EXPECT_EQ(QueryOther("SELECT tries FROM rows WHERE list_id = 7 AND idx = 0"), "0");
  EXPECT_EQ(QueryOther("SELECT wangwang FROM rows WHERE list_id = 8 AND idx = 0"), "carol");
}

}  // namespace
}  // namespace marlowen
