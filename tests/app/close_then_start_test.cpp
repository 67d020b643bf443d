// The seller closes the program and starts it again at once, with a run record of several
// large lists: the copy on its way out still holds the single-instance mark for a moment,
// and the new copy must wait for it rather than say "程序已经运行". The real demo flavour,
// watched on the X display (Xvfb).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/qt_backends/single_instance.h"
#include "app/single_instance_test_support.h"
#include "support/recorded_lists.h"
#include "text/code_page.h"

namespace marlowen {
namespace {

constexpr double kWindowSeconds = 60;

// The record is large: it goes however the test ends.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    char folderTemplate[] = "/tmp/close-then-start-XXXXXX";
    path = mkdtemp(folderTemplate);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path); }
};

TEST(CloseThenStart, ASecondStartJustAfterTheCloseRequestGetsItsWindowAndNoBox) {
  testing::XDisplay x;
  ASSERT_TRUE(x.Open()) << "needs an X display";
  const ScratchFolder folder;
  const std::string runtime = folder.path + "/runtime", data = folder.path + "/data";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  // Ten lists of a million rows keep a closing copy alive for most of a second (measured
  // here before closing stopped waiting on the record), long after the second copy's
  // guard has looked.
  ASSERT_TRUE(testing::WriteRecordedLists(data, 10, 1000000));
  const std::map<std::string, std::string> environment{{"XDG_RUNTIME_DIR", runtime},
                                                       {"XDG_DATA_HOME", data},
                                                       {"QT_QPA_PLATFORM", "xcb"},
                                                       {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                                                       {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}};

  testing::StartedProgram first(MARLOWEN_DEMO_PROGRAM, {}, environment);
  ASSERT_TRUE(x.WaitShown(first, "----", kWindowSeconds, false)) << "the first copy's window did not show";
  x.Close(*x.FindShown(first.Pid(), "----", false));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  testing::StartedProgram second(MARLOWEN_DEMO_PROGRAM, {}, environment);
  // Whether this start met the first copy still closing: the case the guard is for.
  RecordProperty("first_copy_still_running", first.Running() ? "yes" : "no");
  bool windowShown = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWindowSeconds);
  while (!windowShown && std::chrono::steady_clock::now() < deadline && second.Running()) {
    ASSERT_FALSE(x.FindShown(second.Pid(), "友情提醒")) << "the second copy said the program runs";
    windowShown = x.FindShown(second.Pid(), "----", false).has_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(windowShown) << "the second copy's window did not show";
  EXPECT_EQ(first.Wait(kWindowSeconds), 0);

  if (windowShown) x.Close(*x.FindShown(second.Pid(), "----", false));
  EXPECT_EQ(second.Wait(kWindowSeconds), 0);
}

// A copy that takes long to close (its record still being saved) is waited for however
// long, with a small window that says why, and the new copy's window follows its end.
TEST(CloseThenStart, ACopyStartedWhileAnotherSavesSaysSoAndShowsItsWindowOnceThatEnds) {
  const ScratchFolder folder;
  const std::string runtime = folder.path + "/runtime", data = folder.path + "/data";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  // The closing copy: a child of this test, forked before any X connection or thread, that
  // takes the mark, says it is closing and ends when its pipe is closed.
  int ready[2], hold[2];
  // Close-on-exec: the program started below must not hold the pipe open for the child.
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  const pid_t closing = fork();
  ASSERT_GE(closing, 0);
  if (closing == 0) {
    close(ready[0]);
    close(hold[1]);
    const bool taken = TakeInstanceMark(Utf8ToLocal("群发"), {runtime}) == InstanceMark::kTaken;
    if (taken) AnnounceClosing();
    const char said = taken ? 'y' : 'n';
    if (write(ready[1], &said, 1) != 1) _exit(2);
    char c;
    while (read(hold[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char said = 0;
  ASSERT_EQ(read(ready[0], &said, 1), 1);
  ASSERT_EQ(said, 'y');

  testing::XDisplay x;
  ASSERT_TRUE(x.Open()) << "needs an X display";
  testing::StartedProgram second(MARLOWEN_DEMO_PROGRAM, {},
                                 {{"XDG_RUNTIME_DIR", runtime},
                                  {"XDG_DATA_HOME", data},
                                  {"QT_QPA_PLATFORM", "xcb"},
                                  {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                                  {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}});
  EXPECT_TRUE(x.WaitShown(second, "上次的运行记录还在保存…", kWindowSeconds)) << "no word of the wait";
  // However long the closing copy takes: past the five seconds a copy once waited at most.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_TRUE(second.Running());
  EXPECT_FALSE(x.FindShown(second.Pid(), "友情提醒")) << "the second copy said the program runs";
  EXPECT_FALSE(x.FindShown(second.Pid(), "----", false)) << "the window came before the closing copy ended";

  close(hold[1]);
  int status = 0;
  waitpid(closing, &status, 0);
  EXPECT_TRUE(x.WaitShown(second, "----", kWindowSeconds, false)) << "the second copy's window did not show";
  EXPECT_FALSE(x.FindShown(second.Pid(), "友情提醒"));
  EXPECT_FALSE(x.FindShown(second.Pid(), "上次的运行记录还在保存…"));
  if (const auto window = x.FindShown(second.Pid(), "----", false)) x.Close(*window);
  EXPECT_EQ(second.Wait(kWindowSeconds), 0);
}

// The first value of `sql` on the record at `path`; "<none>" when there is none.
std::string RecordValue(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string answer = "<none>";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    if (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
      answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return answer;
}

// A local port that refuses every connection while the object lives: bound, never listening.
struct RefusingPort {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  RefusingPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() { close(fd); }
};

// The seller imports a big buyer file with "导入旺旺", closes, and starts the program again
// 0.2 s later: the new copy shows its window, never "程序已经运行", and the record holds
// every row. A closing copy still saving is waited for (with "上次的运行记录还在保存…" when
// that is long); the record now keeps up with the import, so the closing copy is mostly
// gone before the new one's guard looks, and the wait itself is held to account by the
// case above. The closing copy is the program made and driven as main() makes it
// (seller_life), the new one the real program.
TEST(CloseThenStart, AStartRightAfterClosingABigImportShowsItsWindowAndTheRecordKeepsEveryRow) {
  // As many rows as "导入旺旺" takes: the most record work a close can be left with.
  constexpr int kRows = 1000000;
  testing::XDisplay x;
  ASSERT_TRUE(x.Open()) << "needs an X display";
  const ScratchFolder folder;
  const std::string runtime = folder.path + "/runtime", data = folder.path + "/data";
  const std::string buyers = folder.path + "/buyers.txt";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  {
    std::ofstream file(buyers, std::ios::binary);
    for (int i = 0; i < kRows; ++i) file << "closebuyer" << i << "\r\n";
  }
  // No marketplace: the import and the close need none, and a refused connection ends at once.
  const RefusingPort http, tls;
  ASSERT_NE(http.port, 0);
  ASSERT_NE(tls.port, 0);
  const std::map<std::string, std::string> environment{{"XDG_RUNTIME_DIR", runtime},
                                                       {"XDG_DATA_HOME", data},
                                                       {"QT_QPA_PLATFORM", "xcb"},
                                                       {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                                                       {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}};
  const std::string said = folder.path + "/first.out";
  testing::StartedProgram first(MARLOWEN_SELLER_LIFE,
                                {std::to_string(http.port), std::to_string(tls.port), "import", buyers},
                                environment, said);
  const auto imported = [&] {
    std::ifstream out(said);
    for (std::string line; std::getline(out, line);) {
      if (line == "imported") return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWindowSeconds * 2);
  while (!imported() && first.Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(imported()) << "the first copy did not import the file";
  // Closed as the seller closes the window (the program closes so on SIGTERM).
  // The closing copy is the one the single-instance guard meets, not a stranger's.
  {
    const int mark = open((runtime + "/群发.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mark, 0) << "the first copy took no single-instance mark";
    EXPECT_NE(flock(mark, LOCK_SH | LOCK_NB), 0) << "the first copy does not hold its mark";
    close(mark);
  }
  kill(first.Pid(), SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  testing::StartedProgram second(MARLOWEN_DEMO_PROGRAM, {}, environment);
  // Whether this start met the first copy still closing: now mostly not, the save being short.
  RecordProperty("first_copy_still_running", first.Running() ? "yes" : "no");
  bool windowShown = false, noteShown = false;
  const auto windowDeadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWindowSeconds * 2);
  while (!windowShown && std::chrono::steady_clock::now() < windowDeadline && second.Running()) {
    ASSERT_FALSE(x.FindShown(second.Pid(), "友情提醒")) << "the second copy said the program runs";
    noteShown = noteShown || x.FindShown(second.Pid(), "上次的运行记录还在保存…").has_value();
    windowShown = x.FindShown(second.Pid(), "----", false).has_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  RecordProperty("waiting_note_shown", noteShown ? "yes" : "no");
  EXPECT_TRUE(windowShown) << "the second copy's window did not show";
  EXPECT_EQ(first.Wait(kWindowSeconds), 0) << "the first copy did not close cleanly";

  if (windowShown) x.Close(*x.FindShown(second.Pid(), "----", false));
  EXPECT_EQ(second.Wait(kWindowSeconds), 0);
  // Every imported row is in the record, whole, after both copies.
  const std::string record = data + "/marlowen/journal.sqlite3";
  EXPECT_EQ(RecordValue(record, "SELECT count(*) || ' ' || sum(whole) FROM lists"), "1 1");
  EXPECT_EQ(RecordValue(record, "SELECT count(*) FROM rows"), std::to_string(kRows));
  EXPECT_EQ(RecordValue(record, "SELECT wangwang FROM rows WHERE idx = " + std::to_string(kRows - 1)),
            "closebuyer" + std::to_string(kRows - 1));
}

}  // namespace
}  // namespace marlowen
