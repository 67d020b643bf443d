// The seller closes the program and starts it again at once, with a run record of several
// large lists: the copy on its way out still holds the single-instance mark for a moment,
// and the new copy must wait for it rather than say "程序已经运行". The real demo flavour,
// watched on the X display (Xvfb).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace
}  // namespace marlowen
