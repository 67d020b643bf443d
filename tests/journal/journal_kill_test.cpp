#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "journal_fixture.h"
#include "platform/controls.h"

namespace marlowen {
namespace {

constexpr int kRows = 3000;

// A child that does what a restarted program does: loads the last list, binds it, and lets
// four workers write add statuses. After each write returns it tells the parent the row
// through the pipe: from then on the row must survive anything.
[[noreturn]] void WorkUntilKilled(const std::string& path, int toParent) {
  ListControl list;
  Journal journal(path);
  if (!journal.Ok()) _exit(2);
  journal.Watch(list);
  if (!LoadLastUnfinishedList(journal, list)) _exit(3);  // every row is done
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int row; (row = next++) < kRows;) {
        if (!list.CellText(row, BuyerCell::kAddStatus).empty()) continue;
        list.WriteOutcome({1, row, RowStep::kMemberUpdate, kAdded, {}, ""});
        if (write(toParent, &row, sizeof row) != sizeof row) _exit(4);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  _exit(0);
}

using JournalKillTest = JournalFolder;

// SIGKILL at random moments, many of them inside a commit: every status write that had
// returned is in the database afterwards, and the database stays sound.
TEST_F(JournalKillTest, StatusWritesThatReturnedSurviveSigkill) {
  {
    ListControl list;
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    journal.Watch(list);
    journal.BeginList("buyers.txt", "", 0);
    for (int i = 0; i < kRows; ++i) list.AppendImportedRow({std::to_string(i + 1), "buyer" + std::to_string(i), ""});
    journal.FinishImport();
  }

  std::mt19937 random(12);
  std::set<int> told;
  int kills = 0;
  for (int round = 0; round < 40; ++round) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      WorkUntilKilled(path_, pipeEnds[1]);
    }
    close(pipeEnds[1]);
    // Kill it somewhere in its work, by its progress rather than by the clock: how fast a
    // commit is depends on the disk, and a fast one would let the child finish the list in
    // a few rounds. At most 60 writes a round leaves rows for all 40 rounds.
    const int writesBeforeKill = 1 + static_cast<int>(random() % 60);
    for (int row, seen = 0; seen < writesBeforeKill && read(pipeEnds[0], &row, sizeof row) == sizeof row; ++seen) {
      told.insert(row);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    if (kill(child, SIGKILL) == 0) ++kills;
    int status = 0;
    waitpid(child, &status, 0);
    for (int row; read(pipeEnds[0], &row, sizeof row) == sizeof row;) told.insert(row);
    close(pipeEnds[0]);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) break;
    ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << "child failed: " << WEXITSTATUS(status);
  }
  EXPECT_GE(kills, 20);
  RecordProperty("writes_told", static_cast<int>(told.size()));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_stmt* added = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT add_status FROM rows WHERE idx = ?1", -1, &added, nullptr), SQLITE_OK);
  int missing = 0;
  for (const int row : told) {
    sqlite3_bind_int(added, 1, row);
    const bool found = sqlite3_step(added) == SQLITE_ROW &&
                       std::string(static_cast<const char*>(sqlite3_column_blob(added, 0)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(added, 0))) == kAdded;
    if (!found) ++missing;
    sqlite3_reset(added);
  }
  sqlite3_finalize(added);
  sqlite3_close(db);
  EXPECT_EQ(missing, 0) << "of " << told.size() << " writes that had returned";
  EXPECT_GT(told.size(), 0u);
}

// A child that imports a large list, telling the parent how far it got; after the import
// it commits and says so with -1.
[[noreturn]] void ImportUntilKilled(const std::string& path, int rows, int toParent) {
  ListControl list;
  Journal journal(path);
  if (!journal.Ok()) _exit(2);
  journal.Watch(list);
  journal.BeginList("big.txt", "", 0);
  for (int i = 0; i < rows; ++i) {
    list.AppendImportedRow({std::to_string(i + 1), "buyer" + std::to_string(i), i % 7 == 0 ? "mark" : ""});
    if (i % 5000 == 0 && write(toParent, &i, sizeof i) != sizeof i) _exit(4);
  }
  journal.FinishImport();
  journal.Flush();
  const int committed = -1;
  if (write(toParent, &committed, sizeof committed) != sizeof committed) _exit(4);
  _exit(0);
}

// SIGKILL anywhere in a large import, also in the seconds after the list filled while the
// record catches up: afterwards the list is either absent or there whole, every row with
// its number, its ID and its mark; once the child had said the record committed, whole.
TEST_F(JournalKillTest, ImportKilledAnywhereLeavesTheWholeListOrNone) {
  constexpr int kImportRows = 200000;
  std::mt19937 random(7);
  int whole = 0;
  int none = 0;
  for (int round = 0; round < 12; ++round) {
    std::filesystem::remove_all(root_ + "/marlowen");
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      ImportUntilKilled(path_, kImportRows, pipeEnds[1]);
    }
    close(pipeEnds[1]);
    // Up to the end of the import and a little past it.
    const int killAt = static_cast<int>(random() % (kImportRows / 5000 + 3));
    bool committed = false;
    for (int progress = 0, seen = 0; seen <= killAt && read(pipeEnds[0], &progress, sizeof progress) == sizeof progress;
         ++seen) {
      committed = progress < 0;
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeEnds[0]);

    Journal reopened(path_);
    ASSERT_TRUE(reopened.Ok()) << reopened.FailureReason();
    ListControl list;
    const std::optional<JournalList> last = LoadLastUnfinishedList(reopened, list);
    if (!last) {
      EXPECT_FALSE(committed) << "round " << round;
      ++none;
      continue;
    }
    ++whole;
    ASSERT_EQ(list.RowCount(), kImportRows) << "round " << round;
    for (const int row : {0, 1, 7, kImportRows / 2, kImportRows - 1}) {
      EXPECT_EQ(list.CellText(row, BuyerCell::kNumber), std::to_string(row + 1));
      EXPECT_EQ(list.CellText(row, BuyerCell::kWangwangId), "buyer" + std::to_string(row));
      EXPECT_EQ(list.CellText(row, BuyerCell::kAddStatus), row % 7 == 0 ? "mark" : "");
    }
    EXPECT_EQ(last->unfinishedRows, kImportRows - (kImportRows + 6) / 7);
  }
  RecordProperty("whole", whole);
  RecordProperty("none", none);
  EXPECT_GT(whole + none, 0);
}

}  // namespace
}  // namespace marlowen
