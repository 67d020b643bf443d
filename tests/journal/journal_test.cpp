#include "journal/journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal_store.h"
#include "journal_fixture.h"
#include "platform/controls.h"
#include "support/recorded_lists.h"

namespace marlowen {
namespace {

// Texts as the list holds them, in the local code page, beside the fixture's.
const TagChoice kVipTag = {"VIP\xBB\xE1\xD4\xB1", "1002"};          // VIP会员
const TagChoice kOtherTag = {"B", "2002"};
const std::string kBuyerGbk = "\xD5\xC5\xC8\xFD";  // 张三

// What the import does: one whole row per line, numbered from 1.
void Import(ListControl& list, const std::vector<std::string>& ids, const std::vector<std::string>& marks = {}) {
  int number = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    list.AppendImportedRow({std::to_string(++number), ids[i], i < marks.size() ? marks[i] : std::string()});
  }
}

// A worker's outcome, from a thread of its own as in a run.
void Outcome(ListControl& list, int row, RowStep step, const std::string& text, const TagChoice& tag = {}) {
  std::thread([&] { list.WriteOutcome({1, row, step, text, tag, ""}); }).join();
}

// A worker's member update and the tag step that always follows it, which the record takes
// together.
void Worked(ListControl& list, int row, const std::string& add, const std::string& tagText, const TagChoice& tag = {}) {
  std::thread([&] {
    list.WriteOutcome({1, row, RowStep::kMemberUpdate, add, {}, ""});
    list.WriteOutcome({1, row, RowStep::kMemberGroup, tagText, tag, ""});
  }).join();
}

using JournalTest = JournalFolder;

TEST_F(JournalTest, ImportsAndOutcomesReadBackAfterReopening) {
  {
    ListControl list;
    Journal journal(path_);
    // A record not made yet is no update to wait for: the window's first command finds it.
    EXPECT_TRUE(journal.Opened());
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    ListRecorder recorder(journal, list);
    recorder.BeginImport(FileNamed("buyers.txt"), "demo-seller");
    // The first row's mark comes with the row itself.
    Import(list, {std::string(300, '7'), "alice", kBuyerGbk, "bob", "carol"}, {kTooLong});
    recorder.EndImport();

    Outcome(list, 1, RowStep::kMemberUpdate, kAdded);
    Outcome(list, 1, RowStep::kMemberGroup, kTagged, kVipTag);
    Outcome(list, 2, RowStep::kMemberUpdate, kAddFailed);
    Outcome(list, 2, RowStep::kMemberGroup, kTagFailed, kVipTag);
    // A back-off leaves the add status empty; the tag step still runs. Then a retry under
    // another tag.
    Outcome(list, 3, RowStep::kMemberGroup, kTagFailed, kVipTag);
    Outcome(list, 2, RowStep::kMemberUpdate, kAdded);
    Outcome(list, 2, RowStep::kMemberGroup, kTagged, kOtherTag);
    Outcome(list, 9, RowStep::kMemberUpdate, kAdded);  // past the end: the list ignores it, so does the journal
  }

  Journal reopened(path_);
  ASSERT_TRUE(reopened.Ok()) << reopened.FailureReason();
  ListControl window;
  ListRecorder recorder(reopened, window);
  const std::optional<JournalList> list = LoadLast(reopened, recorder, window);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->fileName, "buyers.txt");
  EXPECT_EQ(list->loginName, "demo-seller");
  EXPECT_GT(list->importedAt, 0);
  EXPECT_EQ(list->unfinishedRows, 2);
  ASSERT_EQ(list->rows.size(), 5u);
  ASSERT_EQ(window.RowCount(), 5);

  struct Expected {
    const char* number;
    std::string id, add, tag;
    int tries;
    TagChoice sent;
  };
  const Expected expected[] = {
      {"1", std::string(300, '7'), kTooLong, "", 0, {}},
      {"2", "alice", kAdded, kTagged, 1, kVipTag},
      {"3", kBuyerGbk, kAdded, kTagged, 2, kOtherTag},
      {"4", "bob", "", kTagFailed, 1, kVipTag},
      {"5", "carol", "", "", 0, {}},
  };
  for (int i = 0; i < 5; ++i) {
    const JournalRow& row = list->rows[static_cast<std::size_t>(i)];
    SCOPED_TRACE(i);
    EXPECT_EQ(row.number, expected[i].number);
    EXPECT_EQ(row.wangwangId, expected[i].id);
    EXPECT_EQ(row.addStatus, expected[i].add);
    EXPECT_EQ(row.tagStatus, expected[i].tag);
    EXPECT_EQ(row.tries, expected[i].tries);
    EXPECT_EQ(row.handledAt > 0, expected[i].add == kAdded || expected[i].tries > 0);
    EXPECT_EQ(row.tagId, expected[i].sent.id);
    EXPECT_EQ(row.tagName, expected[i].sent.name);
    // The window gets the same four cells, and export the same details.
    const std::array<std::string, 4> cells = row.Cells();
    for (int cell = 0; cell < 4; ++cell) EXPECT_EQ(window.CellText(i, cell), cells[static_cast<std::size_t>(cell)]);
    EXPECT_EQ(reopened.RowDetails(i).tagId, expected[i].sent.id);
  }
}

// A load yields every recorded row once, in order, whatever gaps the record's row numbers
// have (an import that lost rows to another command had them), and the outcomes of the
// loaded rows go back to the rows they came from.
TEST_F(JournalTest, LoadYieldsEachRecordedRowOnceWhateverGapsTheRecordHolds) {
  constexpr int kRows = 12000;  // more than one step of the load
  std::vector<std::int64_t> indices;
  {
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    ListControl list;
    ListRecorder recorder(journal, list);
    recorder.BeginImport(FileNamed("gaps.txt"), "");
    for (int i = 0; i < kRows; ++i) {
      // A gap of one after every ninth row, and a long one in the middle.
      const int index = i + i / 9 + (i >= kRows / 2 ? 20000 : 0);
      indices.push_back(index);
      // Told straight, as the list tells it: the list itself numbers its rows without gaps.
      recorder.RowImported(index, {std::to_string(i + 1), "w" + std::to_string(i), ""});
    }
    recorder.EndImport();
  }
  Journal reopened(path_);
  ASSERT_TRUE(reopened.Ok()) << reopened.FailureReason();
  ListControl window;
  ListRecorder recorder(reopened, window);
  const std::optional<JournalList> list = LoadLast(reopened, recorder, window);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(window.RowCount(), kRows);
  for (int i = 0; i < kRows; ++i) {
    ASSERT_EQ(window.CellText(i, 1), "w" + std::to_string(i)) << i;
  }
  for (const int row : {0, 8, 9, kRows / 2 - 1, kRows / 2, kRows - 1}) {
    Worked(window, row, kAddFailed, kTagFailed);
    EXPECT_EQ(QueryOther("SELECT wangwang FROM rows WHERE add_status = x'CCEDBCD3CAA7B0DC' AND idx = " +
                         std::to_string(indices[static_cast<std::size_t>(row)])),
              "w" + std::to_string(row))
        << row;
  }
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows"), std::to_string(kRows)) << "an outcome made a row of its own";
}

// A worker's outcome returns only once it is on disk: another connection opened right
// after sees it, with the journal still open and nothing flushed by hand. A tag step
// alone, and one that carries the member update before it.
TEST_F(JournalTest, OutcomeReturnsOnlyOnceCommitted) {
  WatchedJournal watched(path_);
  ASSERT_TRUE(watched.Ok());
  auto& [list, journal, recorder] = watched;
  recorder.BeginImport(FileNamed("buyers.txt"), "");
  std::vector<std::string> ids;
  for (int i = 0; i < 2000; ++i) ids.push_back("buyer" + std::to_string(i));
  Import(list, ids);
  recorder.EndImport();
  for (const int row : {1999, 0, 1000}) {
    Outcome(list, row, RowStep::kMemberGroup, kTagFailed, kVipTag);
    EXPECT_EQ(QueryOther("SELECT tag_status FROM rows WHERE idx = " + std::to_string(row)), kTagFailed) << row;
    Worked(list, row, kAdded, kTagged, kVipTag);
    EXPECT_EQ(QueryOther("SELECT add_status FROM rows WHERE idx = " + std::to_string(row)), kAdded) << row;
    EXPECT_EQ(QueryOther("SELECT tag_status FROM rows WHERE idx = " + std::to_string(row)), kTagged) << row;
  }
}

// A long import reaches the database in steps and in order, while an outcome in the
// middle of it (for a row whose import is not in yet) returns once committed and survives
// its row's import.
TEST_F(JournalTest, LongImportArrivesWholeAroundAnOutcome) {
  constexpr int kRows = 120001;  // more than one commit takes
  {
    WatchedJournal watched(path_);
    ASSERT_TRUE(watched.Ok());
    auto& [list, journal, recorder] = watched;
    list.AppendImportedRow({"1", "a row before the import, in no list", ""});
    recorder.BeginImport(FileNamed("big.txt"), "");
    for (int i = 0; i < kRows; ++i) {
      list.AppendImportedRow({std::to_string(i + 1), "buyer" + std::to_string(i), ""});
      if (i == kRows / 2) {
        Worked(list, i + 1, kAdded, kTagFailed);
        EXPECT_EQ(QueryOther("SELECT add_status FROM rows WHERE idx = " + std::to_string(i)), kAdded);
        EXPECT_EQ(QueryOther("SELECT whole FROM lists"), "0");
      }
    }
    recorder.EndImport();
  }
  EXPECT_EQ(QueryOther("SELECT whole FROM lists"), "1");
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows"), std::to_string(kRows));
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows WHERE number = CAST(CAST(idx + 1 AS TEXT) AS BLOB)"
                       " AND wangwang = CAST('buyer' || idx AS BLOB)"),
            std::to_string(kRows));
  EXPECT_EQ(QueryOther("SELECT wangwang FROM rows WHERE add_status = x'CCEDBCD3B3C9B9A6'"),
            "buyer" + std::to_string(kRows / 2));
}

// Rows taken out the moment a long import ends, while most of it still waits for the
// writer, stay out: the import's rows, saved after, do not bring them back. The rows after
// them moved up, and an outcome written to one lands on its own recorded row; the rows'
// details move with them, and a list cleared afterwards leaves the record as it was.
TEST_F(JournalTest, RowsTakenOutRightAfterALongImportStayOut) {
  constexpr int kRows = 120001;  // more than one commit takes
  {
    WatchedJournal watched(path_);
    ASSERT_TRUE(watched.Ok());
    auto& [list, journal, recorder] = watched;
    recorder.BeginImport(FileNamed("big.txt"), "");
    for (int i = 0; i < kRows; ++i) list.AppendImportedRow({std::to_string(i + 1), "buyer" + std::to_string(i), ""});
    Outcome(list, 12, RowStep::kMemberGroup, kTagged, {"VIP", "1002"});
    recorder.EndImport();
    list.DeleteRows({{0, 9}, {kRows - 10, kRows - 1}});
    EXPECT_EQ(journal.RowDetails(2).tagName, "VIP") << "row 12's details moved up with it";
    Worked(list, 0, kAdded, kTagFailed);
    journal.Flush();
    list.Clear();
    EXPECT_EQ(journal.RowDetails(0).handledAt, 0);
  }
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows"), std::to_string(kRows - 20));
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows WHERE idx < 10 OR idx >= " + std::to_string(kRows - 10)), "0");
  EXPECT_EQ(QueryOther("SELECT wangwang FROM rows WHERE add_status = x'CCEDBCD3B3C9B9A6'"), "buyer10");
  EXPECT_EQ(QueryOther("SELECT wangwang FROM rows WHERE tag_status = x'B1EAC7A9B3C9B9A6'"), "buyer12");
  EXPECT_EQ(QueryOther("SELECT count(*) FROM lists WHERE whole = 1"), "1");
}

// An import that never finished (the program ended in the middle of it) leaves no list: not
// for loading, not on the start-up line, and its rows are removed at the next start.
TEST_F(JournalTest, ImportThatNeverFinishedLeavesNoList) {
  {
    WatchedJournal watched(path_);
    ASSERT_TRUE(watched.Ok());
    auto& [list, journal, recorder] = watched;
    recorder.BeginImport(FileNamed("whole.txt"), "");
    Import(list, {"alice", "bob"});
    recorder.EndImport();
    recorder.BeginImport(FileNamed("cut.txt"), "");
    std::vector<std::string> ids(50000, "carol");
    Import(list, ids);
    journal.Flush();  // most of it is in the database already
  }
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows WHERE list_id = 2"), "50000");
  Journal reopened(path_);
  ASSERT_TRUE(reopened.Ok()) << reopened.FailureReason();
  const std::optional<JournalList> last = reopened.LastUnfinishedList();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->fileName, "whole.txt");
  EXPECT_EQ(last->unfinishedRows, 2);
  EXPECT_EQ(AwaitOther("SELECT count(*) FROM lists", "1"), "1");
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows WHERE list_id = 2"), "0");
}

// Finished lists go once their time is up; a list with a row left to do stays, however old.
TEST_F(JournalTest, OldFinishedListsAreRemovedUnfinishedOnesKept) {
  {
    WatchedJournal watched(path_);
    ASSERT_TRUE(watched.Ok());
    auto& [list, journal, recorder] = watched;
    for (const char* name : {"old-finished.txt", "old-unfinished.txt", "new-finished.txt"}) {
      recorder.BeginImport(FileNamed(name), "");
      Import(list, {"alice"});
      recorder.EndImport();
    }
    Worked(list, 0, kAdded, kTagged);
    Worked(list, 2, kAdded, kTagged);
  }
  Age("UPDATE lists SET imported_at = ?1 WHERE id IN (1, 2)");
  {
    Journal reopened(path_);
    ASSERT_TRUE(reopened.Ok()) << reopened.FailureReason();
    AwaitOther("SELECT count(*) FROM lists", "2");
  }
  EXPECT_EQ(QueryOther("SELECT group_concat(file_name, ' ') FROM (SELECT file_name FROM lists ORDER BY id)"),
            "old-unfinished.txt new-finished.txt");
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows"), "2");
}

// What is past its time goes by the record's own clock: a clock behind the record's newest
// time, or more than a week ahead of it, is set wrong, and removes nothing (a year ahead it
// would remove every list and every known buyer); one line says so.
TEST_F(JournalTest, NothingIsRemovedByAClockThatDoesNotFitTheRecord) {
  constexpr std::int64_t kDay = 24 * 60 * 60;
  struct Case {
    const char* name;
    std::int64_t ahead;  // of the time the record was written, which a slow machine makes late
    bool removes;
  };
  const Case cases[] = {
      {"right", 0, true},
      {"a few days on", 6 * kDay, true},
      {"a year ahead", 365 * kDay, false},
      {"eight days ahead", 8 * kDay, false},
      {"behind the record", -kDay, false},
  };
  const std::string root = root_;
  int life = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    path_ = root + "/" + std::to_string(++life) + "/journal.sqlite3";
    {
      WatchedJournal watched(path_);
      ASSERT_TRUE(watched.Ok());
      auto& [list, journal, recorder] = watched;
      for (const char* name : {"old-finished.txt", "today.txt"}) {
        recorder.BeginImport(FileNamed(name), "");
        Import(list, {"alice"});
        recorder.EndImport();
      }
      Worked(list, 0, kAdded, kTagged, kVipTag);
    }
    // The first list, and the buyer it made known, are older than the record keeps them.
    Age("UPDATE lists SET imported_at = ?1 WHERE id = 1");
    Age("UPDATE rows SET handled_at = ?1");
    Age("UPDATE known SET done_at = ?1");
    ::testing::internal::CaptureStderr();
    {
      Journal reopened(path_, [&c, written = std::time(nullptr)] { return written + c.ahead; });
      ASSERT_TRUE(reopened.Ok()) << reopened.FailureReason();
      reopened.Flush();
      if (c.removes) AwaitOther("SELECT count(*) FROM lists", "1");
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(QueryOther("SELECT count(*) FROM lists"), c.removes ? "1" : "2");
    EXPECT_EQ(QueryOther("SELECT count(*) FROM known"), c.removes ? "0" : "1");
    EXPECT_EQ(said.find("这次不清理过期的记录") != std::string::npos, !c.removes) << said;
  }
}

// Finding the list to load goes through the index of rows left to do, never a scan of the
// finished ones: the plans of the record's own queries, on a database it made.
TEST_F(JournalTest, FindingTheListToLoadUsesTheIndex) {
  { Journal journal(path_); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  for (const char* sql : {JournalStore::kLastUnfinishedListSql, JournalStore::kUnfinishedRowsSql}) {
    sqlite3_stmt* plan = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), -1, &plan, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    std::string steps;
    while (sqlite3_step(plan) == SQLITE_ROW) {
      steps += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
      steps += "; ";
    }
    sqlite3_finalize(plan);
    EXPECT_NE(steps.find("USING COVERING INDEX rows_unfinished"), std::string::npos) << sql << "\n" << steps;
    EXPECT_EQ(steps.find("SCAN rows"), std::string::npos) << sql << "\n" << steps;
  }
  sqlite3_close(db);
}

TEST_F(JournalTest, FilesArePrivateAndTheDatabaseUsesWal) {
  {
    WatchedJournal watched(path_);
    ASSERT_TRUE(watched.Ok());
    auto& [list, journal, recorder] = watched;
    recorder.BeginImport(FileNamed("buyers.txt"), "");
    Import(list, {"alice"});
    recorder.EndImport();
    Worked(list, 0, kAdded, kTagged);
    struct stat info {};
    ASSERT_EQ(stat((root_ + "/marlowen").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const std::string suffix : {"", "-wal", "-shm"}) {
      ASSERT_EQ(stat((path_ + suffix).c_str(), &info), 0) << suffix;
      EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
    }
  }
  EXPECT_EQ(QueryOther("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(QueryOther("PRAGMA user_version"), std::to_string(JournalStore::kSchemaVersion));
}

// A database written by the first version of the schema opens with its rows intact, and
// its lists count as whole.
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
      // Texts as the program binds them: blobs, never SQL text. Imported today: once its last
      // row is done it is a finished list within its time.
      "INSERT INTO lists VALUES(7, CAST('old.txt' AS BLOB), CAST(strftime('%s', 'now') AS INTEGER),"
      "  CAST('seller' AS BLOB));"
      "INSERT INTO rows VALUES(7, 0, CAST('1' AS BLOB), CAST('alice' AS BLOB), x'CCEDBCD3B3C9B9A6',"
      "  x'B1EAC7A9B3C9B9A6', CAST('1002' AS BLOB), CAST('VIP' AS BLOB), 1700000100);"
      "INSERT INTO rows(list_id, idx, number, wangwang) VALUES(7, 1, '2', 'bob');"
      "PRAGMA user_version=1;";
  ASSERT_EQ(sqlite3_exec(db, version1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  {
    ListControl window;
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    ListRecorder recorder(journal, window);
    const std::optional<JournalList> list = LoadLast(journal, recorder, window);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->id, 7);
    ASSERT_EQ(list->rows.size(), 2u);
    EXPECT_EQ(list->rows[0].addStatus, kAdded);
    EXPECT_EQ(list->rows[0].handledAt, 1700000100);
    EXPECT_EQ(list->rows[0].tries, 0);
    EXPECT_EQ(list->rows[1].wangwangId, "bob");
    // The filling is no handling, neither in the database nor in what export reads.
    EXPECT_EQ(journal.RowDetails(0).handledAt, 1700000100);
    EXPECT_EQ(journal.RowDetails(0).tagName, "VIP");
    EXPECT_EQ(journal.RowDetails(1).handledAt, 0);
    // The done rows of the old schema make their buyers known, for as long as their list
    // is kept: it was imported today.
    EXPECT_EQ(journal.KnownDone("seller", "1002", {"alice", "bob"}), (std::vector<bool>{true, false}));
    // New lists are numbered after the old ones, and the old list takes writes again.
    Worked(window, 1, kAddFailed, kTagFailed);
    recorder.BeginImport(FileNamed("new.txt"), "");
    Import(window, {"carol"});
    recorder.EndImport();
  }
  EXPECT_EQ(QueryOther("PRAGMA user_version"), std::to_string(JournalStore::kSchemaVersion));
  EXPECT_EQ(QueryOther("SELECT add_status FROM rows WHERE list_id = 7 AND idx = 1"), kAddFailed);
  EXPECT_EQ(QueryOther("SELECT tries FROM rows WHERE list_id = 7 AND idx = 0"), "0");
  EXPECT_EQ(QueryOther("SELECT wangwang FROM rows WHERE list_id = 8 AND idx = 0"), "carol");
}

// A record from before settings per shop: its one "跳过已完成的买家" stays every shop's until
// that shop sets its own, across starts; and the member adds of earlier starts are counted
// by shop and span, those of this start not.
TEST_F(JournalTest, AnOldRecordsChoiceIsEveryShopsUntilAShopSetsItsOwn) {
  std::filesystem::create_directories(root_);
  // Adds of the last two hours: older ones the record lets go of in the background.
  const std::int64_t base = static_cast<std::int64_t>(std::time(nullptr)) - 7200;
  ASSERT_TRUE(testing::WriteDoneListsOfVersion7(root_, 1, 10));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO settings VALUES(CAST('skip_known_buyers' AS BLOB), CAST('1' AS BLOB))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  {
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    for (const char* shop : {"shop-one", "shop-two", ""}) {
      EXPECT_EQ(journal.ShopSetting(shop, "skip_known_buyers"), "1") << shop;
    }
    journal.SetShopSetting("shop-one", "skip_known_buyers", "0");
    journal.SetShopSetting("shop-two", "adds_per_hour", "40");
    EXPECT_EQ(journal.ShopSetting("shop-one", "skip_known_buyers"), "0");
    journal.MemberAdded("shop-one", base + 1000);
    journal.MemberAdded("shop-one", base + 4000);
    journal.MemberAdded("shop-two", base + 1000);
    journal.Flush();
    EXPECT_EQ(journal.MemberAddsBeforeThisStart("shop-one", base, base + 10000), 0) << "this start's own adds";
  }
  Journal journal(path_);
  ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
  EXPECT_EQ(QueryOther("PRAGMA user_version"), std::to_string(JournalStore::kSchemaVersion));
  EXPECT_EQ(journal.ShopSetting("shop-one", "skip_known_buyers"), "0");
  EXPECT_EQ(journal.ShopSetting("shop-two", "skip_known_buyers"), "1");
  EXPECT_EQ(journal.ShopSetting("shop-three", "skip_known_buyers"), "1");
  EXPECT_EQ(journal.ShopSetting("shop-two", "adds_per_hour"), "40");
  EXPECT_EQ(journal.ShopSetting("shop-one", "adds_per_hour"), "");
  EXPECT_EQ(journal.MemberAddsBeforeThisStart("shop-one", base, base + 10000), 2);
  EXPECT_EQ(journal.MemberAddsBeforeThisStart("shop-one", base, base + 3600), 1);
  EXPECT_EQ(journal.MemberAddsBeforeThisStart("shop-one", base + 1001, base + 4000), 0);
  EXPECT_EQ(journal.MemberAddsBeforeThisStart("shop-two", base, base + 10000), 1);
}

// A record of the version before rows kept their reason keeps every row, none of them with
// a reason, and takes the reasons of the outcomes from then on; a list loaded again gets
// them back, a reason alone leaving the row's cells as they were.
TEST_F(JournalTest, ARecordOfTheVersionBeforeReasonsKeepsEveryRowAndTakesReasonsFromThenOn) {
  std::filesystem::create_directories(root_);
  ASSERT_TRUE(testing::WriteDoneListsOfVersion7(root_, 2, 300));
  {
    // Two rows of the newest list left to do, so that it loads.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE rows SET add_status = x'', tag_status = x'' WHERE list_id = 2 AND idx IN (5, 7)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string rowsBefore = QueryOther("SELECT count(*) FROM rows");
  const auto write = [](ListControl& list, const RowOutcome& outcome) {
    std::thread([&] { list.WriteOutcome(outcome); }).join();
  };
  {
    ListControl window;
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    ListRecorder recorder(journal, window);
    const std::optional<JournalList> list = LoadLast(journal, recorder, window);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->id, 2);
    ASSERT_EQ(window.RowCount(), 300);
    for (int row = 0; row < 300; ++row) EXPECT_EQ(window.Reason(row), "") << row;
    write(window, {1, 5, RowStep::kMemberUpdate, kAddFailed, {}, "seller", "no answer"});
    write(window, {1, 5, RowStep::kMemberGroup, kTagFailed, kVipTag, "seller", "no answer"});
    write(window, {1, 6, RowStep::kTradeCard, {}, {}, "seller", "signed out"});
  }
  EXPECT_EQ(QueryOther("PRAGMA user_version"), std::to_string(JournalStore::kSchemaVersion));
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows"), rowsBefore);
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows WHERE reason <> x''"), "2");
  EXPECT_EQ(QueryOther("SELECT reason FROM rows WHERE list_id = 2 AND idx = 5"), "no answer");
  EXPECT_EQ(QueryOther("SELECT add_status FROM rows WHERE list_id = 2 AND idx = 6"), kAdded);
  EXPECT_EQ(QueryOther("SELECT tag_status FROM rows WHERE list_id = 2 AND idx = 6"), kTagged);
  {
    ListControl window;
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    ListRecorder recorder(journal, window);
    ASSERT_TRUE(LoadLast(journal, recorder, window).has_value());
    EXPECT_EQ(window.Reason(5), "no answer");
    EXPECT_EQ(window.CellText(5, BuyerCell::kAddStatus), kAddFailed);
    EXPECT_EQ(window.Reason(6), "signed out");
    EXPECT_EQ(window.CellText(6, BuyerCell::kAddStatus), kAdded);
    EXPECT_EQ(window.Reason(7), "");
  }
}

// A record of the version before full tags were kept keeps every row and knows no tag as
// full; from then on a tag a run found full is known for its shop alone, across starts,
// until the marketplace puts a member into it for that shop. Run settings are kept per shop.
TEST_F(JournalTest, FullTagsAreKeptPerShopUntilTheTagTakesAMember) {
  std::filesystem::create_directories(root_);
  ASSERT_TRUE(testing::WriteDoneListsOfVersion7(root_, 2, 50));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    // The step that made version 8, as the program of that version made it.
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE rows ADD COLUMN reason BLOB NOT NULL DEFAULT x''; PRAGMA user_version=8;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string rowsBefore = QueryOther("SELECT count(*) FROM rows");
  const std::string knownBefore = QueryOther("SELECT count(*) FROM known");
  {
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    EXPECT_TRUE(journal.FullTags("shop").empty());
    journal.TagFoundFull("shop", kVipTag);
    journal.TagFoundFull("shop", kOtherTag);
    journal.TagFoundFull("other", kOtherTag);
    journal.SetShopSetting("shop", "next_tag_when_full", "1");
    EXPECT_EQ(journal.FullTags("shop"), (std::vector<std::string>{"1002", "2002"}));
  }
  EXPECT_EQ(QueryOther("PRAGMA user_version"), std::to_string(JournalStore::kSchemaVersion));
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows"), rowsBefore);
  EXPECT_EQ(QueryOther("SELECT count(*) FROM known"), knownBefore);
  ListControl window;
  {
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    EXPECT_EQ(journal.FullTags("shop"), (std::vector<std::string>{"1002", "2002"}));
    EXPECT_EQ(journal.FullTags("other"), std::vector<std::string>{"2002"});
    EXPECT_TRUE(journal.FullTags("third").empty());
    EXPECT_EQ(journal.ShopSetting("shop", "next_tag_when_full"), "1");
    EXPECT_EQ(journal.ShopSetting("other", "next_tag_when_full"), "");
    ListRecorder recorder(journal, window);
    Import(window, {kBuyerGbk, "b1", "b2"});
    // A refusal leaves the tag full; the sub-account's success frees it for its shop alone.
    std::thread([&] { window.WriteOutcome({1, 0, RowStep::kMemberGroup, kTagFailed, kOtherTag, "shop:kefu"}); }).join();
    EXPECT_EQ(journal.FullTags("shop"), (std::vector<std::string>{"1002", "2002"}));
    std::thread([&] { window.WriteOutcome({1, 1, RowStep::kMemberGroup, kTagged, kOtherTag, "shop:kefu"}); }).join();
    EXPECT_EQ(journal.FullTags("shop"), std::vector<std::string>{"1002"});
    EXPECT_EQ(journal.FullTags("other"), std::vector<std::string>{"2002"});
  }
  Journal journal(path_);
  ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
  EXPECT_EQ(journal.FullTags("shop"), std::vector<std::string>{"1002"});
  EXPECT_EQ(journal.FullTags("other"), std::vector<std::string>{"2002"});
}

// Bringing a record of many done rows up to date tells how far it is as it goes, leaves no
// page of the file unused, and given up it leaves the record as it was, to be done again.
TEST_F(JournalTest, AnOlderRecordIsBroughtUpToDateWithItsProgressAndNoFreePagesOrNotAtAll) {
  std::filesystem::create_directories(root_);
  ASSERT_TRUE(testing::WriteDoneListsOfVersion5(root_, 4, 5000));
  const std::string before = QueryOther("SELECT count(*) FROM rows");
  const auto uses = [this](const std::string& name) { return QueryOther("SELECT count(*) FROM sqlite_schema WHERE name = '" + name + "'"); };
  {
    JournalStore store;
    ASSERT_TRUE(store.Open(path_, Journal::kKeepFinishedDays));
    EXPECT_TRUE(store.Outdated());
    int told = 0;
    const Result<> given = store.Finish([&](double) { return ++told < 3; });
    EXPECT_FALSE(given);
    EXPECT_EQ(told, 3);
  }
  EXPECT_EQ(QueryOther("PRAGMA user_version"), "5");
  EXPECT_EQ(uses("rows_done"), "1");
  EXPECT_EQ(uses("known"), "0");
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows"), before);

  {
    JournalStore store;
    ASSERT_TRUE(store.Open(path_, Journal::kKeepFinishedDays));
    std::vector<double> told;
    ASSERT_TRUE(store.Finish([&](double done) {
      told.push_back(done);
      return true;
    }));
    EXPECT_FALSE(store.Outdated());
    ASSERT_GE(told.size(), 2u);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_GT(told.front(), 0);
    EXPECT_LT(told.back(), 1);
  }
  EXPECT_EQ(QueryOther("PRAGMA user_version"), std::to_string(JournalStore::kSchemaVersion));
  EXPECT_EQ(QueryOther("SELECT count(*) FROM known"), before);
  // The known buyers took the pages of the index they replace.
  EXPECT_EQ(QueryOther("PRAGMA freelist_count"), "0");
}

// Two writers of one record, both of which saw it old or not there at all (a window still
// saving while the next one opens): the second to get the lock finds it up to date and
// takes it as it is.
TEST_F(JournalTest, ASecondWriterFindsTheRecordBroughtUpToDateByTheFirst) {
  std::filesystem::create_directories(root_);
  for (const bool fresh : {true, false}) {
    std::filesystem::remove(path_);
    if (!fresh) {
      ASSERT_TRUE(testing::WriteDoneListsOfVersion5(root_, 1, 10));
    }
    JournalStore late;
    JournalStore early;
    ASSERT_TRUE(late.Open(path_, Journal::kKeepFinishedDays));
    ASSERT_TRUE(early.Open(path_, Journal::kKeepFinishedDays));
    ASSERT_TRUE(late.Outdated());
    ASSERT_TRUE(early.Finish());
    const Result<> finished = late.Finish();
    EXPECT_TRUE(finished) << (finished ? "" : finished.error()) << (fresh ? " fresh" : " old");
    EXPECT_TRUE(late.Apply({}));
  }
  EXPECT_EQ(QueryOther("PRAGMA user_version"), std::to_string(JournalStore::kSchemaVersion));
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows"), "10");
}

}  // namespace
}  // namespace marlowen
