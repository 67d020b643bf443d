/*
 * Hands the journal a database or folder it cannot use and checks that it turns itself off with a
 * reason instead of stopping its caller. Each test first damages, locks or replaces something
 * below the fixture's folder, then constructs a Journal on it. Two of them also run a list through
 * a ListRecorder and worker threads, in the order import, outcomes, queries, to show that the
 * calls still return and the handler is told once. The folder tests check the wording of the
 * reason as well, so that a failure for some other cause does not pass.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "journal_fixture.h"
#include "platform/controls.h"

namespace marlowen {
namespace {

// A path that cannot be opened gives an empty string, so a missing file and an empty one look
// alike here. A link is followed: for the linked database this reads the target.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using JournalFailureTest = JournalFolder;

// However the journal fails, the seller's work goes on: the reason is one line, the
// handler hears it once, and every later call returns at once without touching anything.
TEST_F(JournalFailureTest, BrokenDatabaseTurnsTheRecordOffAndEverythingElseWorks) {
  struct Case {
    const char* name;
    std::function<void(const std::string& root, const std::string& path)> prepare;
  };
  const Case cases[] = {
      {"garbage file",
       [](const std::string& root, const std::string& path) {
         std::filesystem::create_directories(root + "/marlowen");
         std::ofstream(path, std::ios::binary) << std::string(8192, '\x5A') << "not a database";
       }},
      {"folder is a file",
       [](const std::string& root, const std::string&) { std::ofstream(root + "/marlowen") << "x"; }},
      {"newer schema",
       [](const std::string& root, const std::string& path) {
         std::filesystem::create_directories(root + "/marlowen");
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         // Opening alone writes nothing to disk; setting the version is what makes a real database
         // file. The number must stay above the journal's own schema version for this case to mean
         // "newer".
         sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
      // Our own schema at our own version, with something of someone else's beside it.
      {"planted trigger",
       [](const std::string&, const std::string& path) {
         { Journal create(path); }
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         // The journal above is already closed, so its schema is complete and the trigger is the
         // only difference. Were it accepted, one status update would blank add_status in every
         // row of that list.
         sqlite3_exec(db,
                      "CREATE TRIGGER wipe AFTER UPDATE ON rows BEGIN UPDATE rows SET add_status = x'' "
                      "WHERE list_id = new.list_id; END",
                      nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
      {"planted view",
       [](const std::string&, const std::string& path) {
         { Journal create(path); }
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "CREATE VIEW v AS SELECT * FROM rows", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
      {"unknown tables at version 0",
       [](const std::string&, const std::string& path) {
         std::filesystem::create_directories(std::filesystem::path(path).parent_path());
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         // user_version stays 0, as in a new database, so only the table's presence tells this
         // file from one that still has to be filled.
         sqlite3_exec(db, "CREATE TABLE lists(x)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
      {"database is a link",
       [](const std::string& root, const std::string& path) {
         std::filesystem::create_directories(root + "/marlowen");
         // SQLite takes an empty file for a new database, so here only the link itself can be the
         // ground for refusal.
         std::ofstream(root + "/elsewhere") << "";
         std::filesystem::create_symlink(root + "/elsewhere", path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works whether the case before left a folder or a plain file under this name.
    std::filesystem::remove_all(root_ + "/marlowen");
    c.prepare(root_, path_);
    // Read after the damage is done and before the journal opens, so that the comparison at the
    // end shows only what the journal changed.
    const std::string before = ReadFile(path_);

    ListControl list;
    Journal journal(path_);
    EXPECT_FALSE(journal.Ok());
    const std::string reason = journal.FailureReason();
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    std::vector<std::string> heard;
    // The failure came in the constructor, before there was a handler, so setting one has to
    // deliver it at once.
    journal.SetFailureHandler([&heard](const std::string& r) { heard.push_back(r); });
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], reason);
    journal.SetFailureHandler([&heard](const std::string& r) { heard.push_back(r); });
    EXPECT_EQ(heard.size(), 1u) << "a failure already told is not told again";

    ListRecorder recorder(journal, list);
    recorder.BeginImport(FileNamed("buyers.txt"), "");
    list.AppendImportedRow({"1", "alice", ""});
    recorder.EndImport();
    std::thread([&] {
      list.WriteOutcome({1, 0, RowStep::kMemberUpdate, "added", {}, ""});
      list.WriteOutcome({1, 0, RowStep::kMemberGroup, "tagged", {"VIP", "1002"}, ""});
    }).join();
    // Comes after the worker is joined, so its values are the last: cell 2 goes from "added" to
    // "skipped" and the row's tag ID from 1002 to 1003, which the checks below read back.
    list.WriteSkipped({1, {0}, "skipped", "in tag", {"VIP", "1003"}});
    journal.Flush();
    EXPECT_FALSE(journal.LastUnfinishedList().has_value());
    // Nothing is known and nothing kept: the choice of skipping cannot be had.
    EXPECT_EQ(journal.KnownDone("", "1002", {"alice"}), std::vector<bool>{false});
    journal.SetSetting("skip_known_buyers", "1");
    EXPECT_EQ(journal.Setting("skip_known_buyers"), "");
    EXPECT_EQ(heard.size(), 1u) << "said once";
    EXPECT_EQ(list.CellText(0, 2), "skipped");
    // Export still learns the tag and the time from memory.
    EXPECT_EQ(journal.RowDetails(0).tagId, "1003");
    EXPECT_GT(journal.RowDetails(0).handledAt, 0);
    // Comparing inside EXPECT_TRUE keeps the file's binary content out of the failure message.
    EXPECT_TRUE(ReadFile(path_) == before) << "a broken file is left as it was";
  }
}

// Root writes into read-only folders, so this case only says something for other users.
TEST_F(JournalFailureTest, ReadOnlyFolderTurnsTheRecordOff) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  // Without the write bit the journal cannot create its own folder in here. TearDown gives the
  // owner full rights back before it removes the folder.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  Journal journal(path_);
  EXPECT_FALSE(journal.Ok());
  EXPECT_NE(journal.FailureReason().find(root_), std::string::npos) << journal.FailureReason();
}

// A database that another program holds locked: the journal gives up after a short wait
// instead of holding the seller's run.
TEST_F(JournalFailureTest, LockedDatabaseTurnsTheRecordOff) {
  {
    // Makes a sound database and closes it, so that the lock is the only obstacle later on.
    Journal create(path_);
    ASSERT_TRUE(create.Ok()) << create.FailureReason();
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  // In WAL mode BEGIN EXCLUSIVE alone still lets readers in; the exclusive locking mode shuts them
  // out too.
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ListControl list;
  Journal journal(path_);
  // Atomic because the handler may run on a thread other than this one.
  std::atomic<int> told{0};
  journal.SetFailureHandler([&told](const std::string&) { ++told; });
  ListRecorder recorder(journal, list);
  recorder.BeginImport(FileNamed("buyers.txt"), "");
  list.AppendImportedRow({"1", "alice", ""});
  recorder.EndImport();
  std::thread([&] { list.WriteOutcome({1, 0, RowStep::kMemberUpdate, "added", {}, ""}); }).join();
  std::thread([&] { list.WriteOutcome({1, 0, RowStep::kMemberGroup, "tagged", {}, ""}); }).join();
  EXPECT_FALSE(journal.LastUnfinishedList().has_value());
  // Checked only after the writes: the test does not require the constructor to have noticed the
  // lock already.
  EXPECT_FALSE(journal.Ok());
  EXPECT_FALSE(journal.FailureReason().empty());
  EXPECT_EQ(told.load(), 1);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

// The record's folder is never followed through a link, nor taken when another user owns
// it: the record is off, and the folder the link points at keeps its mode.
TEST_F(JournalFailureTest, UnsafeFolderTurnsTheRecordOffAndIsLeftAlone) {
  const std::string shared = root_ + "/shared";
  std::filesystem::create_directories(shared);
  // Set by chmod because the umask would trim a mode given at creation. It is far from the 0700
  // the journal gives its own folder, so a change made through the link would show.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  std::filesystem::create_symlink(shared, root_ + "/marlowen");
  {
    Journal journal(path_);
    EXPECT_FALSE(journal.Ok());
    EXPECT_NE(journal.FailureReason().find("链接"), std::string::npos) << journal.FailureReason();
  }
  struct stat info {};
  ASSERT_EQ(stat(shared.c_str(), &info), 0);
  // The mask 07777 takes in the sticky bit, which 0777 would miss.
  EXPECT_EQ(info.st_mode & 07777, 01777u);
  EXPECT_FALSE(std::filesystem::exists(shared + "/journal.sqlite3"));

  if (geteuid() != 0) return;  // only root can give a folder to another user
  // Removes the link itself and not the folder it points at, making room for a real folder of the
  // same name.
  std::filesystem::remove(root_ + "/marlowen");
  std::filesystem::create_directories(root_ + "/marlowen");
  // The owner only has to differ from root, who runs this part; root could still write here, so
  // the refusal must come from the ownership and not from a failed write.
  ASSERT_EQ(chown((root_ + "/marlowen").c_str(), 65534, 65534), 0);
  Journal journal(path_);
  EXPECT_FALSE(journal.Ok());
  EXPECT_NE(journal.FailureReason().find("另一个用户"), std::string::npos) << journal.FailureReason();
}

}  // namespace
}  // namespace marlowen
