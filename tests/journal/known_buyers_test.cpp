// What the record answers for "跳过已完成的买家", the skipped rows it keeps, and the
// seller's choices it keeps across starts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_store.h"
#include "journal/known_buyers.h"
#include "journal_fixture.h"
#include "platform/controls.h"
#include "support/recorded_lists.h"

namespace marlowen {
namespace {

// Texts as the list holds them, in the local code page, beside the fixture's.
const std::string kSkipped = "\xD2\xD1\xCC\xF8\xB9\xFD";                // 已跳过
const std::string kInTag = "\xD2\xD1\xD4\xDA\xB1\xEA\xC7\xA9\xD6\xD0";  // 已在标签中
const std::string kBuyerGbk = "\xD5\xC5\xC8\xFD";                       // 张三
const TagChoice kVip = {"VIP\xBB\xE1\xD4\xB1", "1002"};
const TagChoice kOther = {"B", "2002"};

using KnownBuyersTest = JournalFolder;

// A row's two steps as a worker writes them, from a thread of its own, with the login name
// its requests carried.
void Worked(ListControl& list, int row, const std::string& add, const std::string& tag, const TagChoice& sent,
            const std::string& login = "shop-a") {
  std::thread([&] {
    if (!add.empty()) list.WriteOutcome({1, row, RowStep::kMemberUpdate, add, {}, login});
    list.WriteOutcome({1, row, RowStep::kMemberGroup, tag, sent, login});
  }).join();
}

// Rows of a list made added and tagged under a tag, and their buyers known, in one
// transaction, as a few thousand workers' outcomes would, each awaiting its commit, take
// minutes.
void MarkDone(const std::string& path, std::int64_t listId, const std::vector<int>& rows, const std::string& tagId) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* update = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "UPDATE rows SET add_status = ?1, tag_status = ?2, tag_id = ?3"
                               " WHERE list_id = ?4 AND idx = ?5;",
                               -1, &update, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_stmt* known = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO known SELECT lists.login_name, ?3, rows.wangwang, 1 FROM rows JOIN lists"
                               " ON lists.id = rows.list_id WHERE rows.list_id = ?1 AND rows.idx = ?2",
                               -1, &known, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const int row : rows) {
    sqlite3_bind_blob(update, 1, kAdded.data(), static_cast<int>(kAdded.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(update, 2, kTagged.data(), static_cast<int>(kTagged.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(update, 3, tagId.data(), static_cast<int>(tagId.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(update, 4, listId);
    sqlite3_bind_int(update, 5, row);
    EXPECT_EQ(sqlite3_step(update), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_reset(update);
    sqlite3_bind_int64(known, 1, listId);
    sqlite3_bind_int(known, 2, row);
    sqlite3_bind_blob(known, 3, tagId.data(), static_cast<int>(tagId.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(known), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_reset(known);
  }
  EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_finalize(update);
  sqlite3_finalize(known);
  sqlite3_close(db);
}

void ImportList(ListRecorder& recorder, ListControl& list, const std::string& login, const std::vector<std::string>& ids,
                const std::vector<std::string>& marks = {}) {
  recorder.BeginImport(FileNamed("buyers.txt"), login);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    list.AppendImportedRow({std::to_string(i + 1), ids[i], i < marks.size() ? marks[i] : std::string()});
  }
  recorder.EndImport();
}

// Known: a row of a list of the same login name was added and tagged under the same tag
// ID, in whatever order its import and its outcomes reached the record. Everything short
// of that is not known, a row passed over included: it was known through another row,
// which answers for it.
TEST_F(KnownBuyersTest, KnownMeansAddedAndTaggedUnderTheTagForTheShop) {
  const std::vector<std::string> asked = {"done",   "tag-failed", "add-failed", "backed-off", "other-tag",
                                          "skipped", "too-long",  kBuyerGbk,    "shop-b",     "cut-import",
                                          "never",   ""};
  const std::vector<bool> expectedVip = {true, false, false, false, false, false, false, true, false, true, false, false};
  {
    ListControl list;
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    ListRecorder recorder(journal, list);
    ImportList(recorder, list, "shop-a",
               {"done", "tag-failed", "add-failed", "backed-off", "other-tag", "skipped", "too-long", kBuyerGbk},
               {"", "", "", "", "", "", kTooLong});
    Worked(list, 0, kAdded, kTagged, kVip);
    Worked(list, 1, kAdded, kTagFailed, kVip);
    Worked(list, 2, kAddFailed, kTagged, kVip);
    Worked(list, 3, "", kTagged, kVip);  // a back-off leaves the add status empty
    Worked(list, 4, kAdded, kTagged, kOther);
    list.WriteSkipped({1, {5}, kSkipped, kInTag, kVip});
    Worked(list, 7, kAdded, kTagged, kVip);
    ImportList(recorder, list, "shop-b", {"shop-b"});
    Worked(list, 8, kAdded, kTagged, kVip, "shop-b");
    // An import the program never finished: the list is not kept, but what the marketplace
    // was told for its row stays told.
    recorder.BeginImport(FileNamed("cut.txt"), "shop-a");
    list.AppendImportedRow({"1", "cut-import", ""});
    Worked(list, 9, kAdded, kTagged, kVip);
    journal.Flush();  // the skip is not waited for

    EXPECT_EQ(journal.KnownDone("shop-a", "1002", asked), expectedVip);
    EXPECT_EQ(journal.KnownDone("shop-a", "2002", {"other-tag", "done"}), (std::vector<bool>{true, false}));
    EXPECT_EQ(journal.KnownDone("shop-b", "1002", {"shop-b", "done"}), (std::vector<bool>{true, false}));
    EXPECT_TRUE(journal.KnownDone("shop-a", "1002", {}).empty());
  }
  // The answer is the record's, not the program's memory.
  Journal reopened(path_);
  ASSERT_TRUE(reopened.Ok()) << reopened.FailureReason();
  EXPECT_EQ(reopened.KnownDone("shop-a", "1002", asked), expectedVip);
}

// A buyer is known from the outcome on, whatever becomes of the row afterwards: passed over
// by a later run of the same list, worked again under another tag, its list's import
// overtaken by the outcome. Known buyers are forgotten only after the record's time.
TEST_F(KnownBuyersTest, BuyersStayKnownWhateverBecomesOfTheirRow) {
  constexpr int kRows = 120001;  // an import longer than one step of the writer
  {
    ListControl list;
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    ListRecorder recorder(journal, list);
    ImportList(recorder, list, "shop-a", {"alice", "bob", "carol"});
    Worked(list, 0, kAdded, kTagged, kVip);
    Worked(list, 1, kAdded, kTagged, kVip);
    Worked(list, 2, kAdded, kTagged, kVip);
    // The next day's run over the same list, with the skip on, passes over alice's row.
    list.WriteSkipped({2, {0}, kSkipped, kInTag, kVip});
    // Bob's row worked again under another tag; carol's tag step retried and refused.
    Worked(list, 1, kAdded, kTagged, kOther);
    Worked(list, 2, "", kTagFailed, kVip);
    // The next import, with an outcome written while the import's rows are still on the way.
    recorder.BeginImport(FileNamed("big.txt"), "shop-a");
    for (int i = 0; i < kRows; ++i) {
      list.AppendImportedRow({std::to_string(i + 1), "w" + std::to_string(i), ""});
      if (i == kRows / 2) Worked(list, 3 + i, kAdded, kTagged, kVip);
    }
    recorder.EndImport();
    journal.Flush();
    EXPECT_EQ(QueryOther("SELECT add_status FROM rows WHERE list_id = 1 AND idx = 0"), kSkipped);
    const std::string early = "w" + std::to_string(kRows / 2);
    EXPECT_EQ(journal.KnownDone("shop-a", "1002", {"alice", "bob", "carol", early, "w0"}),
              (std::vector<bool>{true, true, true, true, false}));
    EXPECT_EQ(journal.KnownDone("shop-a", "2002", {"alice", "bob"}), (std::vector<bool>{false, true}));
  }
  // Alice was done longer ago than the record keeps anything.
  Age("UPDATE known SET done_at = ?1 WHERE wangwang = CAST('alice' AS BLOB)");
  Journal reopened(path_);
  ASSERT_TRUE(reopened.Ok()) << reopened.FailureReason();
  AwaitOther("SELECT count(*) FROM known WHERE wangwang = CAST('alice' AS BLOB)", "0");
  EXPECT_EQ(reopened.KnownDone("shop-a", "1002", {"alice", "bob"}), (std::vector<bool>{false, true}));
}

// A buyer is known for the shop its requests were made for, whatever login name the window
// showed at the import: the account before ":", so that a sub-account and its shop know
// the same buyers, and another shop knows none of them.
TEST_F(KnownBuyersTest, BuyersAreKnownForTheShopTheirRequestsWereMadeFor) {
  const std::string shop = "\xB5\xEA\xC6\xCC";                           // 店铺
  const std::string service1 = shop + ":\xBF\xCD\xB7\xFE" + "1";         // 店铺:客服1
  const std::string service2 = shop + ":\xBF\xCD\xB7\xFE" + "2";         // 店铺:客服2
  const std::vector<std::string> asked = {"as-b", "as-service", "as-shop"};
  {
    ListControl list;
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    ListRecorder recorder(journal, list);
    ImportList(recorder, list, "shop-a", asked);
    Worked(list, 0, kAdded, kTagged, kVip, "shop-b");
    Worked(list, 1, kAdded, kTagged, kVip, service1);
    Worked(list, 2, kAdded, kTagged, kVip, shop);
    struct Case {
      std::string login;
      std::vector<bool> known;
    };
    const Case cases[] = {
        {"shop-a", {false, false, false}},
        {"shop-b", {true, false, false}},
        {"shop-b:x", {true, false, false}},
        {shop, {false, true, true}},
        {service1, {false, true, true}},
        {service2, {false, true, true}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.login);
      EXPECT_EQ(journal.KnownDone(c.login, "1002", asked), c.known);
    }
  }
  EXPECT_EQ(QueryOther("SELECT count(*) FROM known WHERE shop = x'B5EAC6CC'"), "2");
}

// A record that filed known buyers under the login name as typed, sub-accounts apart from
// their shop, files them under the shop once opened: one buyer per shop and tag, known
// since the latest of its times.
TEST_F(KnownBuyersTest, OlderRecordFilesSubAccountsBuyersUnderTheirShop) {
  {
    ListControl list;
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
  }
  // Known in the last hour, a few seconds apart.
  const std::string base = std::to_string(std::time(nullptr) - 3600);
  const auto known = [&](const char* shop, const char* buyer, int seconds) {
    return "(CAST('" + std::string(shop) + "' AS BLOB), CAST('1002' AS BLOB), CAST('" + buyer + "' AS BLOB), " + base +
           " + " + std::to_string(seconds) + ")";
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // Back to the version before, as the program left it then.
  const std::string older = "DROP TABLE full_tags;"
                            "DROP TABLE member_adds;"
                            "ALTER TABLE rows DROP COLUMN reason;"
                            "ALTER TABLE rows DROP COLUMN shop;"
                            "ALTER TABLE known RENAME COLUMN shop TO login_name;"
                            "INSERT INTO known VALUES" +
                            known("shop:cs1", "alice", 1) + "," + known("shop:cs2", "alice", 3) + "," +
                            known("shop", "alice", 2) + "," + known("shop:cs1", "bob", 4) + "," +
                            known("other", "carol", 5) + "; PRAGMA user_version=6;";
  ASSERT_EQ(sqlite3_exec(db, older.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  Journal journal(path_);
  ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
  EXPECT_EQ(journal.KnownDone("shop", "1002", {"alice", "bob", "carol"}), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(journal.KnownDone("shop:cs3", "1002", {"alice", "bob"}), (std::vector<bool>{true, true}));
  EXPECT_EQ(journal.KnownDone("other", "1002", {"carol"}), std::vector<bool>{true});
  EXPECT_EQ(QueryOther("SELECT group_concat(CAST(shop AS TEXT) || '/' || CAST(wangwang AS TEXT) || '/' || (done_at - " +
                       base + "), ' ') FROM (SELECT * FROM known ORDER BY wangwang)"),
            "shop/alice/3 shop/bob/4 other/carol/5");
}

// A record from before the known buyers had a table of their own makes known the buyers of
// the rows added and tagged in lists whose import ended, each once per shop and tag, since
// the latest of its rows' times (a row's list's import when that came later), the IDs'
// bytes as they were. Buyers of a sub-account's list go under its shop.
TEST_F(KnownBuyersTest, ARecordFromBeforeTheKnownBuyersFillsThemFromItsDoneRows) {
  ASSERT_TRUE(testing::WriteDoneListsOfVersion5(root_, 0, 0));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  const auto list = [](int id, const char* login, int imported, int whole) {
    return "INSERT INTO lists VALUES(" + std::to_string(id) + ", x'', 1700000000 + " + std::to_string(imported) +
           ", CAST('" + login + "' AS BLOB), " + std::to_string(whole) + ");";
  };
  // `buyer` in hex; the statuses "添加成功"/"添加失败" and "标签成功".
  const auto row = [](int listId, int idx, const char* buyer, bool added, const char* tag, int handled) {
    return "INSERT INTO rows VALUES(" + std::to_string(listId) + ", " + std::to_string(idx) + ", x'31', x'" + buyer +
           "', " + (added ? "x'CCEDBCD3B3C9B9A6'" : "x'CCEDBCD3CAA7B0DC'") + ", x'B1EAC7A9B3C9B9A6', CAST('" + tag +
           "' AS BLOB), x'', 1700000000 + " + std::to_string(handled) + ", 1);";
  };
  const char* alice = "616C696365";
  const std::string older =
      "BEGIN;" + list(1, "shop", 0, 1) + list(2, "shop", 10, 1) + list(3, "shop:cs1", 20, 1) +
      list(4, "shop", 0, 0) + list(5, "other", 5, 1) +
      row(1, 0, alice, true, "1002", 100) + row(2, 0, alice, true, "1002", 50) +
      // Worked before its list's import ended: known since that end.
      row(2, 1, alice, true, "2001", 3) +
      // IDs that begin alike, one with a zero byte inside, one in the local code page.
      row(1, 1, "6162", true, "1002", 7) + row(2, 2, "6162", true, "1002", 60) + row(1, 2, "616263", true, "1002", 8) +
      row(1, 3, "D5C5C8FD", true, "1002", 9) + row(1, 4, "61007A", true, "1002", 11) +
      row(3, 0, alice, true, "1002", 200) + row(3, 1, "64617665", true, "1002", 30) + row(5, 0, alice, true, "1002", 40) +
      // Not known: a failed add, a row with no ID, a list whose import never ended.
      row(1, 5, "626F62", false, "1002", 12) + row(1, 6, "", true, "1002", 13) + row(4, 0, "6361726F6C", true, "1002", 14) +
      "COMMIT;";
  ASSERT_EQ(sqlite3_exec(db, older.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  {
    JournalStore store;
    ASSERT_TRUE(store.Open(path_, Journal::kKeepFinishedDays));
    ASSERT_TRUE(store.Finish());
  }
  EXPECT_EQ(QueryOther("SELECT group_concat(CAST(shop AS TEXT) || '/' || CAST(tag_id AS TEXT) || '/' || hex(wangwang)"
                       " || '/' || (done_at - 1700000000), ' ') FROM (SELECT * FROM known ORDER BY shop, tag_id, wangwang)"),
            "other/1002/616C696365/40 shop/1002/61007A/11 shop/1002/6162/60 shop/1002/616263/8 "
            "shop/1002/616C696365/200 shop/1002/64617665/30 shop/1002/D5C5C8FD/9 shop/2001/616C696365/10");
  // As blobs, the way the look-up binds them.
  EXPECT_EQ(QueryOther("SELECT count(*) FROM known WHERE typeof(shop) || typeof(tag_id) || typeof(wangwang) <> 'blobblobblob'"),
            "0");
}

// A skipped row is done: "继续添加" after a restart does not offer it again, and it keeps
// the tag it is known in, without counting as a try.
TEST_F(KnownBuyersTest, SkippedRowsAreRecordedAsDone) {
  {
    ListControl list;
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    ListRecorder recorder(journal, list);
    ImportList(recorder, list, "shop-a", {"alice", "bob", "carol"});
    Worked(list, 1, kAdded, kTagFailed, kOther);
    list.WriteSkipped({2, {0, 1}, kSkipped, kInTag, kVip});
    EXPECT_EQ(journal.RowDetails(0).tagId, "1002") << "export learns the tag at once";
    EXPECT_GT(journal.RowDetails(0).handledAt, 0);
  }
  Journal reopened(path_);
  ASSERT_TRUE(reopened.Ok()) << reopened.FailureReason();
  ListControl window;
  ListRecorder recorder(reopened, window);
  const std::optional<JournalList> list = LoadLast(reopened, recorder, window);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->unfinishedRows, 1);
  ASSERT_EQ(list->rows.size(), 3u);
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    const JournalRow& r = list->rows[static_cast<std::size_t>(row)];
    EXPECT_EQ(r.addStatus, kSkipped);
    EXPECT_EQ(r.tagStatus, kInTag);
    EXPECT_EQ(r.tagId, "1002");
    EXPECT_EQ(r.tagName, kVip.name);
    EXPECT_GT(r.handledAt, 0);
    EXPECT_EQ(r.tries, row) << "a skip is no member-group step";
  }
  EXPECT_EQ(list->rows[2].addStatus, "");
}

// A large skip is saved a step at a time behind the workers' outcomes: an outcome that
// comes after it is committed long before the skip's last row is, and where a worker
// wrote a row after the skip (a run with the skip off, over rows just passed over), the
// record holds what the worker wrote.
TEST_F(KnownBuyersTest, OutcomesGoAheadOfALargeSkipAndHoldOverIt) {
  constexpr int kRows = 300000;
  ListControl list;
  Journal journal(path_);
  ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
  ListRecorder recorder(journal, list);
  std::vector<std::string> ids;
  std::vector<int> rows;
  for (int i = 0; i < kRows; ++i) {
    ids.push_back("w" + std::to_string(i));
    rows.push_back(i);
  }
  ImportList(recorder, list, "shop-a", ids);
  journal.Flush();
  const int last = kRows - 1;
  list.WriteSkipped({1, rows, kSkipped, kInTag, kVip});
  Worked(list, last, kAddFailed, kTagged, kOther);
  const std::string skippedSoFar =
      QueryOther("SELECT count(*) FROM rows WHERE add_status = x'D2D1CCF8B9FD'");
  EXPECT_LT(std::stoi(skippedSoFar), kRows / 2) << "the outcome waited for most of the skip";
  journal.Flush();
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows WHERE add_status = x'D2D1CCF8B9FD'"), std::to_string(kRows - 1));
  const std::string where = " FROM rows WHERE list_id = 1 AND idx = " + std::to_string(last);
  EXPECT_EQ(QueryOther("SELECT add_status" + where), kAddFailed);
  EXPECT_EQ(QueryOther("SELECT tag_status" + where), kTagged);
  EXPECT_EQ(QueryOther("SELECT tag_id" + where), kOther.id);
}

// The look-up walks the known buyers of one login name and tag in the table's own order,
// from one buyer on: no scan, however many the record holds.
TEST_F(KnownBuyersTest, LookUpSeeksInTheKnownBuyers) {
  { Journal journal(path_); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* plan = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + KnownBuyerLookup::kKnownFromSql).c_str(),
                               -1, &plan, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  std::string steps;
  while (sqlite3_step(plan) == SQLITE_ROW) {
    steps += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
    steps += "; ";
  }
  sqlite3_finalize(plan);
  sqlite3_close(db);
  // In the key's own order: no sorting.
  EXPECT_EQ(steps, "SEARCH known USING PRIMARY KEY (shop=? AND tag_id=? AND wangwang>?); ");
}

// Many buyers at once, some known, some asked more than once, walked in the table's order:
// close together the walk steps from one to the next, far apart it seeks; either way the
// answers are the same.
TEST_F(KnownBuyersTest, WalkingAndSeekingGiveTheSameAnswers) {
  ListControl list;
  Journal journal(path_);
  ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
  ListRecorder recorder(journal, list);
  std::vector<std::string> recorded;
  for (int i = 0; i < 3000; ++i) recorded.push_back("w" + std::to_string(100000 + i));
  ImportList(recorder, list, "shop-a", recorded);
  // Every third buyer known, in runs and gaps of every length up to a few dozen.
  std::vector<int> done;
  for (int i = 0; i < 3000; ++i) {
    if (i % 3 == 0 || (i / 40) % 2 == 1) done.push_back(i);
  }
  journal.Flush();
  MarkDone(path_, 1, done, kVip.id);
  // Asked in a shuffled order, with buyers the record never saw between and past its ends.
  std::vector<std::string> asked = {"a-before-all", "zz-after-all", ""};
  for (int i = 2999; i >= 0; i -= 2) asked.push_back(recorded[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 3000; i += 2) asked.push_back(recorded[static_cast<std::size_t>(i)] + "x");
  for (int i = 0; i < 3000; i += 2) asked.push_back(recorded[static_cast<std::size_t>(i)]);
  // The same buyer asked again, as a list with yesterday's buyers and today's orders asks:
  // every seventh, and the last one the record knows, twice more.
  for (int i = 0; i < 3000; i += 7) asked.push_back(recorded[static_cast<std::size_t>(i)]);
  asked.push_back(recorded[static_cast<std::size_t>(done.back())]);
  asked.push_back(recorded[static_cast<std::size_t>(done.back())]);
  const std::vector<bool> known = journal.KnownDone("shop-a", "1002", asked);
  ASSERT_EQ(known.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const auto at = std::find(recorded.begin(), recorded.end(), asked[i]);
    const bool expected = at != recorded.end() &&
                          std::binary_search(done.begin(), done.end(), static_cast<int>(at - recorded.begin()));
    ASSERT_EQ(known[i], expected) << asked[i];
  }
}

TEST_F(KnownBuyersTest, SettingsAreKeptAcrossOpenings) {
  {
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    EXPECT_EQ(journal.Setting("skip_known_buyers"), "");
    journal.SetSetting("skip_known_buyers", "1");
    journal.SetSetting("other", "x");
    EXPECT_EQ(journal.Setting("skip_known_buyers"), "1");
  }
  {
    Journal journal(path_);
    EXPECT_EQ(journal.Setting("skip_known_buyers"), "1");
    EXPECT_EQ(journal.Setting("other"), "x");
    journal.SetSetting("skip_known_buyers", "0");
  }
  Journal journal(path_);
  EXPECT_EQ(journal.Setting("skip_known_buyers"), "0");
}

}  // namespace
}  // namespace marlowen
