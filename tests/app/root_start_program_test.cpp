// The real program started as root with the browser's sandbox on, as from the menu of a
// root desktop: a box says why it cannot run, and it ends without starting the browser
// engine. Needs an X display (Xvfb) and root; as another user there is nothing to refuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "single_instance_test_support.h"

namespace marlowen {
namespace {

TEST(StartedAsRoot, TheRealProgramSaysWhyInABoxAndEndsWithoutStartingTheBrowser) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as root only";
  testing::XDisplay x;
  ASSERT_TRUE(x.Open()) << "needs an X display";
  char folderTemplate[] = "/tmp/root-start-XXXXXX";
  const std::string runtime = mkdtemp(folderTemplate);
  const std::string output = runtime + "/output";
  // Set to any value, the variable switches the sandbox off: it must be absent.
  unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  testing::StartedProgram program(MARLOWEN_PROGRAM, {},
                                  {{"XDG_RUNTIME_DIR", runtime},
                                   {"QT_QPA_PLATFORM", "xcb"},
                                   {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}},
                                  output);
  ASSERT_GT(program.Pid(), 0);
  ASSERT_TRUE(x.WaitShown(program, "友情提醒", 30)) << "no box from the program started as root";
  EXPECT_EQ(testing::ProcessTree(program.Pid()).size(), 1u);
  EXPECT_FALSE(x.FindShown(program.Pid(), "----", false));

  x.Close(*x.FindShown(program.Pid(), "友情提醒"));
  EXPECT_EQ(program.Wait(20), 1);
  std::stringstream said;
  said << std::ifstream(output).rdbuf();
  EXPECT_NE(said.str().find("root"), std::string::npos) << said.str();
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace marlowen
