// The real program started as a second copy while the mark is held: it must say so at once
// and end, without starting the browser engine. Needs an X display (Xvfb).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/qt_backends/single_instance.h"
#include "single_instance_test_support.h"
#include "text/code_page.h"

namespace marlowen {
namespace {

TEST(SecondCopy, TheRealProgramSaysItRunsAndEndsWithoutStartingTheBrowser) {
  testing::XDisplay x;
  ASSERT_TRUE(x.Open()) << "needs an X display";
  char folderTemplate[] = "/tmp/second-copy-XXXXXX";
  const std::string runtime = mkdtemp(folderTemplate);
  // This test process is the first copy: it holds the mark the program looks for.
  ASSERT_EQ(TakeInstanceMark(Utf8ToLocal("群发"), {runtime}), InstanceMark::kTaken);

  testing::StartedProgram second(MARLOWEN_PROGRAM, {}, {{"XDG_RUNTIME_DIR", runtime},
                                                    {"QT_QPA_PLATFORM", "xcb"},
                                                    {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                                                    {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}});
  ASSERT_GT(second.Pid(), 0);
  ASSERT_TRUE(x.WaitShown(second, "友情提醒", 30)) << "no box from the second copy";

  // While the box is up: no browser helper process below it and no main window.
  EXPECT_EQ(testing::ProcessTree(second.Pid()).size(), 1u);
  EXPECT_FALSE(x.FindShown(second.Pid(), "----", false));

  x.Close(*x.FindShown(second.Pid(), "友情提醒"));
  EXPECT_EQ(second.Wait(20), 0);
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace marlowen
