// The real program as it starts on the seller's desktop, watched on an X display (Xvfb):
// quietly when all is well; started as root with the browser's sandbox on, with a box
// that says why it cannot run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "single_instance_test_support.h"

namespace marlowen {
namespace {

std::string ReadFile(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// Up with its window and its browser engine, the program has printed nothing on standard
// error: no engine start-up report, no notice about the sandbox.
TEST(ProgramStart, AWorkingStartPrintsNothingOnStandardError) {
  testing::XDisplay x;
  ASSERT_TRUE(x.Open()) << "needs an X display";
  char folderTemplate[] = "/tmp/quiet-start-XXXXXX";
  const std::string runtime = mkdtemp(folderTemplate);
  const std::string output = runtime + "/output";
  // As root the sandbox goes by Chromium's switch: the engine's variable is a notice of its own.
  unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  unsetenv("QT_LOGGING_RULES");
  testing::StartedProgram program(MARLOWEN_PROGRAM, {},
                                  {{"XDG_RUNTIME_DIR", runtime},
                                   {"QT_QPA_PLATFORM", "xcb"},
                                   {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox"}},
                                  output);
  ASSERT_GT(program.Pid(), 0);
  ASSERT_TRUE(x.WaitShown(program, "----", 60, false)) << ReadFile(output);
  // The browser engine is up: its helper processes run below the program.
  for (int i = 0; i < 600 && testing::ProcessTree(program.Pid()).size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(testing::ProcessTree(program.Pid()).size(), 2u);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(ReadFile(output), "");
  std::filesystem::remove_all(runtime);
}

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
  EXPECT_NE(ReadFile(output).find("root"), std::string::npos) << ReadFile(output);
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace marlowen
