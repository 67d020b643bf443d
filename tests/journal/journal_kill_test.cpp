#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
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
// four workers write add statuses, each followed by the row's tag step as in a run. After
// the tag step returns it tells the parent the row through the pipe: from then on the row
// must survive anything.
[[noreturn]] void WorkUntilKilled(const std::string& path, int toParent) {
  ListControl list;
  Journal journal(path);
  if (!journal.Ok()) _exit(2);
  ListRecorder recorder(journal, list);
  if (!LoadLast(journal, recorder, list)) _exit(3);  // every row is done
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int row; (row = next++) < kRows;) {
        if (!list.CellText(row, BuyerCell::kAddStatus).empty()) continue;
        list.WriteOutcome({1, row, RowStep::kMemberUpdate, kAdded, {}, ""});
        list.WriteOutcome({1, row, RowStep::kMemberGroup, kTagged, {"VIP", "1002"}, ""});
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
    WatchedJournal watched(path_);
    ASSERT_TRUE(watched.Ok());
    auto& [list, journal, recorder] = watched;
    recorder.BeginImport(FileNamed("buyers.txt"), "");
    for (int i = 0; i < kRows; ++i) list.AppendImportedRow({std::to_string(i + 1), "buyer" + std::to_string(i), ""});
    recorder.EndImport();
  }

  std::mt19937 random(12);
  std::set<int> told;
  int kills = 0;
  for (int round = 0; round < 40; ++round) {
    int fromChild = -1;
    const pid_t child = StartChild(fromChild, [&](int toParent) { WorkUntilKilled(path_, toParent); });
    ASSERT_GT(child, 0);
    // Kill it somewhere in its work, by its progress rather than by the clock: how fast a
    // commit is depends on the disk, and a fast one would let the child finish the list in
    // a few rounds. At most 60 writes a round leaves rows for all 40 rounds.
    const int writesBeforeKill = 1 + static_cast<int>(random() % 60);
    for (int row, seen = 0; seen < writesBeforeKill && read(fromChild, &row, sizeof row) == sizeof row; ++seen) {
      told.insert(row);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    if (kill(child, SIGKILL) == 0) ++kills;
    int status = 0;
    waitpid(child, &status, 0);
    for (int row; read(fromChild, &row, sizeof row) == sizeof row;) told.insert(row);
    close(fromChild);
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
  ListRecorder recorder(journal, list);
  recorder.BeginImport(FileNamed("big.txt"), "");
  for (int i = 0; i < rows; ++i) {
    list.AppendImportedRow({std::to_string(i + 1), "buyer" + std::to_string(i), i % 7 == 0 ? "mark" : ""});
    if (i % 5000 == 0 && write(toParent, &i, sizeof i) != sizeof i) _exit(4);
  }
  recorder.EndImport();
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
    int fromChild = -1;
    const pid_t child = StartChild(fromChild, [&](int toParent) { ImportUntilKilled(path_, kImportRows, toParent); });
    ASSERT_GT(child, 0);
    // Up to the end of the import and a little past it.
    const int killAt = static_cast<int>(random() % (kImportRows / 5000 + 3));
    bool committed = false;
    for (int progress = 0, seen = 0; seen <= killAt && read(fromChild, &progress, sizeof progress) == sizeof progress;
         ++seen) {
      committed = progress < 0;
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(fromChild);

    Journal reopened(path_);
    ASSERT_TRUE(reopened.Ok()) << reopened.FailureReason();
    ListControl list;
    ListRecorder recorder(reopened, list);
    const std::optional<JournalList> last = LoadLast(reopened, recorder, list);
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

// What the seller does to the record in one command, as the window hands it over.
enum class TakeOut { kEveryOtherRow, kEveryRow, kClear, kDeleteOtherList };

struct TakeOutCase {
  const char* name;
  TakeOut command;
};

constexpr int kWindowRows = 60000;   // the list in the window: 30,000 ranges for every other row
constexpr int kOtherRows = 20000;    // an older list, deleted from the history

// A child that does what the program does on a restart and one command: loads the last
// list into the window, says so, takes rows out (or clears the list, or deletes the other
// list), says the command was handed over, waits until it is committed and says that.
[[noreturn]] void TakeOutUntilKilled(const std::string& path, TakeOut command, int toParent) {
  const auto tell = [toParent](int step) {
    if (write(toParent, &step, sizeof step) != sizeof step) _exit(4);
  };
  ListControl list;
  Journal journal(path);
  if (!journal.Ok()) _exit(2);
  ListRecorder recorder(journal, list);
  if (!LoadLast(journal, recorder, list)) _exit(3);
  tell(0);
  switch (command) {
    case TakeOut::kEveryOtherRow: {
      std::vector<RowRange> ranges;
      for (int row = 0; row < kWindowRows; row += 2) ranges.push_back({row, row});
      list.DeleteRows(ranges);
      break;
    }
    case TakeOut::kEveryRow: list.DeleteRows({{0, kWindowRows - 1}}); break;
    case TakeOut::kClear: list.Clear(); break;
    case TakeOut::kDeleteOtherList:
      if (!journal.DeleteList(1)) _exit(5);
      break;
  }
  tell(1);
  journal.Flush();
  tell(2);
  _exit(0);
}

void PrintTo(const TakeOutCase& c, std::ostream* os) { *os << c.name; }

class TakeOutKillTest : public JournalFolder, public ::testing::WithParamInterface<TakeOutCase> {};

// SIGKILL anywhere in "删除选中行", "清空名单" or a history delete: after a restart the
// record and the history hold what the seller saw or what was there before, never half of
// it: the rows taken out all gone or all there, a list gone with all its rows or there
// whole; once the child had said the command was committed, what the seller saw.
TEST_P(TakeOutKillTest, KilledAnywhereTheCommandIsWholeOrNotAtAll) {
  const TakeOutCase& c = GetParam();
  const std::string made = root_ + "/made";
  {
    WatchedJournal watched(path_);
    ASSERT_TRUE(watched.Ok());
    auto& [list, journal, recorder] = watched;
    for (const auto& [name, rows] : {std::pair{"other.txt", kOtherRows}, {"window.txt", kWindowRows}}) {
      recorder.BeginImport(FileNamed(name), "");
      for (int i = 0; i < rows; ++i) list.AppendImportedRow({std::to_string(i + 1), name + std::to_string(i), ""});
      recorder.EndImport();
    }
  }
  std::filesystem::rename(root_ + "/marlowen", made);

  std::mt19937 random(static_cast<unsigned>(c.command) + 21);
  int before = 0;
  int after = 0;
  std::chrono::microseconds commandTime{0};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(root_ + "/marlowen");
    std::filesystem::copy(made, root_ + "/marlowen");
    int fromChild = -1;
    const pid_t child = StartChild(fromChild, [&](int toParent) { TakeOutUntilKilled(path_, c.command, toParent); });
    ASSERT_GT(child, 0);
    int step = -1;
    ASSERT_EQ(read(fromChild, &step, sizeof step), static_cast<ssize_t>(sizeof step)) << "the child never loaded";
    const auto loaded = std::chrono::steady_clock::now();
    // The first round runs to the end and times the command, by which the others are killed
    // anywhere from before it is handed over to a little past its commit: how long that
    // takes depends on the disk.
    if (round > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (commandTime.count() * 5 / 4 + 1)));
      kill(child, SIGKILL);
    }
    int status = 0;
    bool committed = false;
    for (int told; read(fromChild, &told, sizeof told) == sizeof told;) {
      committed = told == 2;
      if (committed && round == 0) {
        commandTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - loaded);
      }
    }
    waitpid(child, &status, 0);
    close(fromChild);
    ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << "child failed: " << WEXITSTATUS(status);

    EXPECT_EQ(QueryOther("PRAGMA integrity_check"), "ok");
    // What "历史名单" shows after the restart.
    Journal reopened(path_);
    ASSERT_TRUE(reopened.Ok()) << reopened.FailureReason();
    std::vector<ListSummary> lists;
    ASSERT_TRUE(reopened.ReadListSummaries(0, 10, lists));
    std::map<std::string, std::int64_t> shown;
    for (const ListSummary& list : lists) shown[list.fileName] = list.rows;
    using Shown = std::map<std::string, std::int64_t>;
    const Shown untouched = {{"other.txt", kOtherRows}, {"window.txt", kWindowRows}};
    Shown done;
    switch (c.command) {
      case TakeOut::kEveryOtherRow: done = {{"other.txt", kOtherRows}, {"window.txt", kWindowRows / 2}}; break;
      case TakeOut::kEveryRow: done = {{"other.txt", kOtherRows}}; break;
      case TakeOut::kClear: done = untouched; break;
      case TakeOut::kDeleteOtherList: done = {{"window.txt", kWindowRows}}; break;
    }
    ASSERT_TRUE(shown == untouched || shown == done) << "half of the command is in the record";
    if (committed || round == 0) {
      EXPECT_EQ(shown, done);
    }
    (shown == done && done != untouched ? after : before) += 1;
    // The rows that stay are the ones the seller kept, with nothing of another list.
    const std::string window = "window.txt";
    if (shown.count(window) != 0) {
      EXPECT_EQ(QueryOther("SELECT count(*) FROM rows WHERE list_id = 2 AND wangwang = CAST('window.txt' || idx AS BLOB)"),
                std::to_string(shown[window]));
      if (shown[window] == kWindowRows / 2) {
        EXPECT_EQ(QueryOther("SELECT count(*) FROM rows WHERE list_id = 2 AND idx % 2 = 0"), "0");
      }
    }
    EXPECT_EQ(QueryOther("SELECT count(*) FROM rows WHERE list_id NOT IN (SELECT id FROM lists)"), "0");
  }
  RecordProperty("before", before);
  RecordProperty("after", after);
  RecordProperty("command_us", static_cast<int>(commandTime.count()));
}

INSTANTIATE_TEST_SUITE_P(Commands, TakeOutKillTest,
                         ::testing::Values(TakeOutCase{"EveryOtherRowDeleted", TakeOut::kEveryOtherRow},
                                           TakeOutCase{"EveryRowDeleted", TakeOut::kEveryRow},
                                           TakeOutCase{"ListCleared", TakeOut::kClear},
                                           TakeOutCase{"OtherListDeletedFromTheHistory", TakeOut::kDeleteOtherList}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace marlowen
