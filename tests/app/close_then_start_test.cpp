// The seller closes the program and starts it again at once, with a run record of several
// large lists: the copy on its way out still holds the single-instance mark for a moment,
// and the new copy must wait for it rather than say "程序已经运行". The real demo flavour,
// watched on the X display (Xvfb).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/single_instance_test_support.h"
#include "support/recorded_lists.h"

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

}  // namespace
}  // namespace marlowen
