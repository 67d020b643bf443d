// The real program as it starts on the seller's desktop, watched on an X display (Xvfb):
// quietly when all is well; started as root with the browser's sandbox on, with a box
// that says why it cannot run.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <QLibraryInfo>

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

// The engine's helper makes a folder "locales" beside itself at every start. Where the
// program may write there (as root, Qt's own folder under /usr), the folder is made in the
// user's cache instead, and nothing is left beside the helper.
TEST(ProgramStart, TheEnginesLocaleFolderGoesToTheUsersCacheNotBesideItsHelper) {
  testing::XDisplay x;
  ASSERT_TRUE(x.Open()) << "needs an X display";
  char folderTemplate[] = "/tmp/engine-folder-XXXXXX";
  const std::string runtime = mkdtemp(folderTemplate);
  const std::string output = runtime + "/output";
  const std::filesystem::path helpers = runtime + "/libexec";
  std::filesystem::create_directory(helpers);
  std::filesystem::copy_file(
      QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath).toStdString() + "/QtWebEngineProcess",
      helpers / "QtWebEngineProcess");
  const std::filesystem::path cacheLocales = runtime + "/cache/marlowen/engine/locales";
  unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  unsetenv("QT_LOGGING_RULES");
  testing::StartedProgram program(MARLOWEN_PROGRAM, {},
                                  {{"XDG_RUNTIME_DIR", runtime},
                                   {"XDG_CACHE_HOME", runtime + "/cache"},
                                   {"QTWEBENGINEPROCESS_PATH", helpers / "QtWebEngineProcess"},
                                   {"QT_QPA_PLATFORM", "xcb"},
                                   {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox"}},
                                  output);
  ASSERT_GT(program.Pid(), 0);
  ASSERT_TRUE(x.WaitShown(program, "----", 60, false)) << ReadFile(output);
  // A hang guard: the engine's helpers make the folder as they start.
  for (int i = 0; i < 1200 && !std::filesystem::exists(cacheLocales); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(std::filesystem::is_directory(cacheLocales));
  x.Close(*x.FindShown(program.Pid(), "----", false));
  EXPECT_EQ(program.Wait(60), 0);
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(helpers)) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"QtWebEngineProcess"});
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
  ASSERT_TRUE(x.WaitShown(program, "友情提醒", 60)) << "no box from the program started as root";
  EXPECT_EQ(testing::ProcessTree(program.Pid()).size(), 1u);
  EXPECT_FALSE(x.FindShown(program.Pid(), "----", false));

  x.Close(*x.FindShown(program.Pid(), "友情提醒"));
  EXPECT_EQ(program.Wait(60), 1);
  EXPECT_NE(ReadFile(output).find("root"), std::string::npos) << ReadFile(output);
  std::filesystem::remove_all(runtime);
}

// A desktop bus that takes every connection and never says a word: a unix socket that
// listens and is never read from.
class SilentBus {
 public:
  explicit SilentBus(const std::string& path) : path_(path) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listening_ = socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(socket_, 128) == 0;
  }
  ~SilentBus() {
    if (socket_ >= 0) ::close(socket_);
    std::filesystem::remove(path_);
  }
  bool Listening() const { return listening_; }
  std::string Address() const { return "unix:path=" + path_; }

 private:
  std::string path_;
  int socket_ = -1;
  bool listening_ = false;
};

// Processes that carry `mark` in their environment: the program's, wherever they went.
std::vector<pid_t> ProcessesMarked(const std::string& mark) {
  std::vector<pid_t> marked;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    const std::string environment = ReadFile(entry.path().string() + "/environ");
    if (environment.find(mark + '\0') != std::string::npos) marked.push_back(pid);
  }
  return marked;
}

// The engine's helpers end a moment after the program, later on a busy machine: what is
// still marked once they had a minute (a hang guard) stays behind for good.
std::vector<pid_t> ProcessesLeftBehind(const std::string& mark) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::vector<pid_t> left = ProcessesMarked(mark);
  while (!left.empty() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = ProcessesMarked(mark);
  }
  return left;
}

struct BusCase {
  const char* name;
  const char* variable;  // the bus that never answers
};

void PrintTo(const BusCase& c, std::ostream* os) { *os << c.name; }

class SilentDesktopBus : public ::testing::TestWithParam<BusCase> {};

// The window shows however long the bus keeps silent, the bus costs one line on standard
// error, and the program leaves nothing running behind it.
TEST_P(SilentDesktopBus, TheWindowShowsWithOneWarningLine) {
  testing::XDisplay x;
  ASSERT_TRUE(x.Open()) << "needs an X display";
  char folderTemplate[] = "/tmp/silent-bus-XXXXXX";
  const std::string runtime = mkdtemp(folderTemplate);
  const std::string output = runtime + "/output";
  SilentBus bus(runtime + "/silent-bus");
  ASSERT_TRUE(bus.Listening());
  unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  unsetenv("QT_LOGGING_RULES");
  const std::string mark = "MARLOWEN_SILENT_BUS_TEST=" + std::to_string(getpid()) + GetParam().name;
  std::map<std::string, std::string> environment{{"XDG_RUNTIME_DIR", runtime},
                                                 {"QT_QPA_PLATFORM", "xcb"},
                                                 {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox"},
                                                 {"DBUS_SESSION_BUS_ADDRESS", ""},
                                                 {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                                 {mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1)}};
  environment[GetParam().variable] = bus.Address();
  testing::StartedProgram program(MARLOWEN_PROGRAM, {}, environment, output);
  ASSERT_GT(program.Pid(), 0);
  // A hang guard: a window held by the bus never shows.
  ASSERT_TRUE(x.WaitShown(program, "----", 60, false)) << "no window: " << ReadFile(output);
  x.Close(*x.FindShown(program.Pid(), "----", false));
  EXPECT_EQ(program.Wait(60), 0);

  const std::string printed = ReadFile(output);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_NE(printed.find("没有应答"), std::string::npos) << printed;
  EXPECT_NE(printed.find(bus.Address()), std::string::npos) << printed;
  for (const pid_t left : ProcessesLeftBehind(mark)) {
    ADD_FAILURE() << "left running: " << ReadFile("/proc/" + std::to_string(left) + "/cmdline");
    kill(left, SIGKILL);
  }
  std::filesystem::remove_all(runtime);
}

INSTANTIATE_TEST_SUITE_P(Buses, SilentDesktopBus,
                         ::testing::Values(BusCase{"Session", "DBUS_SESSION_BUS_ADDRESS"},
                                           BusCase{"System", "DBUS_SYSTEM_BUS_ADDRESS"}),
                         [](const auto& test) { return std::string(test.param.name); });

// With no session bus named and none of the user's own, none is launched for the program
// (libdbus would start dbus-launch, which outlives it), and nothing is printed.
TEST(ProgramStart, NoSessionBusLaunchesNoneAndLeavesNothingBehind) {
  testing::XDisplay x;
  ASSERT_TRUE(x.Open()) << "needs an X display";
  char folderTemplate[] = "/tmp/no-bus-XXXXXX";
  const std::string runtime = mkdtemp(folderTemplate);
  const std::string output = runtime + "/output";
  unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  unsetenv("QT_LOGGING_RULES");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string mark = std::to_string(getpid()) + "-no-bus";
  testing::StartedProgram program(MARLOWEN_PROGRAM, {},
                                  {{"XDG_RUNTIME_DIR", runtime},
                                   {"QT_QPA_PLATFORM", "xcb"},
                                   {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox"},
                                   {"MARLOWEN_SILENT_BUS_TEST", mark}},
                                  output);
  ASSERT_GT(program.Pid(), 0);
  ASSERT_TRUE(x.WaitShown(program, "----", 60, false)) << "no window: " << ReadFile(output);
  x.Close(*x.FindShown(program.Pid(), "----", false));
  EXPECT_EQ(program.Wait(60), 0);
  EXPECT_EQ(ReadFile(output), "");
  for (const pid_t left : ProcessesLeftBehind("MARLOWEN_SILENT_BUS_TEST=" + mark)) {
    ADD_FAILURE() << "left running: " << ReadFile("/proc/" + std::to_string(left) + "/cmdline");
    kill(left, SIGKILL);
  }
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace marlowen
