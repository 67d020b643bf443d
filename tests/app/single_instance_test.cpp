#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/qt_backends/single_instance.h"

extern char** environ;

namespace marlowen {
namespace {

// One started copy of the probe, with pipes to its stdin, stdout and stderr.
class Copy {
 public:
  explicit Copy(const std::string& runtimeFolder) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::string runtime = "XDG_RUNTIME_DIR=" + runtimeFolder;
    char* argv[] = {const_cast<char*>(SINGLE_INSTANCE_PROBE), nullptr};
    char* envp[] = {const_cast<char*>(runtime.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, SINGLE_INSTANCE_PROBE, &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]), close(out[1]), close(err[1]);
    stdin_ = in[1], stdout_ = out[0], stderr_ = err[0];
  }
  ~Copy() {
    if (pid_ > 0) Kill();
    close(stdout_), close(stderr_);
    if (stdin_ >= 0) close(stdin_);
  }

  // Reads stdout until the copy says it runs or closes it.
  std::string FirstLine() { return ReadAll(stdout_, true); }
  void Say(const std::string& line) { ASSERT_EQ(write(stdin_, (line + "\n").data(), line.size() + 1), ssize_t(line.size() + 1)); }
  // Closes stdin and waits for the exit; returns the exit code and fills the error output.
  int End(std::string& errorOutput) {
    close(stdin_), stdin_ = -1;
    errorOutput = ReadAll(stderr_, false);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static std::string ReadAll(int fd, bool oneLine) {
    std::string text;
    char c;
    while (read(fd, &c, 1) == 1) {
      if (oneLine && c == '\n') break;
      text += c;
    }
    return text;
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
};

TEST(EnsureSingleInstance, ASecondCopyIsTurnedAwayUntilTheFirstEnds) {
  char folderTemplate[] = "/tmp/single-instance-XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);

  Copy first(folder);
  ASSERT_EQ(first.FirstLine(), "running");

  {
    Copy second(folder);
    EXPECT_EQ(second.FirstLine(), "");  // never got past the guard; that it did not wait for
                                        // a copy that is not closing, TakeInstanceMark's test shows
    std::string boxes;
    EXPECT_EQ(second.End(boxes), 0);
    EXPECT_EQ(boxes, "box|程序已经运行|友情提醒|16\n");
  }

  // The first copy was not disturbed: it still runs and still holds the mark.
  {
    Copy third(folder);
    std::string boxes;
    EXPECT_EQ(third.End(boxes), 0);
    EXPECT_NE(boxes.find("程序已经运行"), std::string::npos);
  }
  EXPECT_TRUE(first.Running());

  // However the first copy ends (here: killed outright), the next one runs.
  first.Kill();
  Copy next(folder);
  EXPECT_EQ(next.FirstLine(), "running");
  std::string boxes;
  EXPECT_EQ(next.End(boxes), 0);
  EXPECT_EQ(boxes, "");

  std::filesystem::remove_all(folder);
}

// The seller closes the program and starts it again at once: the new copy waits for the
// old one to end instead of saying that it runs.
TEST(EnsureSingleInstance, ACopyStartedWhileAnotherClosesWaitsForItToEnd) {
  char folderTemplate[] = "/tmp/single-instance-XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  Copy first(folder);
  ASSERT_EQ(first.FirstLine(), "running");
  first.Say("closing");
  // The announcement has landed once the closing lock is held.
  const std::string closingLock = folder + "/群发.lock.closing";
  for (int i = 0; i < 500 && !std::filesystem::exists(closingLock); ++i) usleep(10000);

  Copy second(folder);
  // However long the first takes to save its record: past the five seconds a copy once
  // waited at most, the second still waits, with no box.
  sleep(6);
  EXPECT_TRUE(second.Running());
  std::string boxes;
  EXPECT_EQ(first.End(boxes), 0);
  EXPECT_EQ(second.FirstLine(), "running");
  EXPECT_EQ(second.End(boxes), 0);
  EXPECT_EQ(boxes, "");
  std::filesystem::remove_all(folder);
}

// A closing copy is waited for as long as the caller keeps waiting, the caller asked again
// and again meanwhile; a holder that does not say it is closing is not waited for at all.
TEST(TakeInstanceMark, WaitsOnlyForAHolderThatSaysItIsClosingForAsLongAsAsked) {
  char folderTemplate[] = "/tmp/single-instance-XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  ASSERT_EQ(TakeInstanceMark("staying", {folder}), InstanceMark::kTaken);
  ASSERT_EQ(TakeInstanceMark("closing", {folder}), InstanceMark::kTaken);
  AnnounceClosing();  // for the mark taken last: "closing"

  int asked = 0;
  const auto waitFiftyLooks = [&asked] { return ++asked < 50; };
  EXPECT_EQ(TakeInstanceMark("staying", {folder}, waitFiftyLooks), InstanceMark::kHeldElsewhere);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(TakeInstanceMark("closing", {folder}, waitFiftyLooks), InstanceMark::kHeldElsewhere);
  EXPECT_EQ(asked, 50);
  std::filesystem::remove_all(folder);
}

// Places another user could have prepared are passed over; the mark goes to the next
// private one, and with none left the guard refuses rather than let a second copy run.
TEST(TakeInstanceMark, UsesOnlyAFolderThatIsOursAlone) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path& first)> prepare;  // spoils (or not) the first place
    bool firstUsed;
  };
  const Case cases[] = {
      {"a private folder of ours", [](const fs::path& p) { fs::create_directory(p), chmod(p.c_str(), 0700); }, true},
      {"a missing folder, made private", [](const fs::path&) {}, true},
      {"ours but open to all", [](const fs::path& p) { fs::create_directory(p), chmod(p.c_str(), 0777); }, false},
      {"ours but group-writable", [](const fs::path& p) { fs::create_directory(p), chmod(p.c_str(), 0770); }, false},
      {"a link to a private folder",
       [](const fs::path& p) {
         fs::create_directory(p.string() + "-target"), chmod((p.string() + "-target").c_str(), 0700);
         fs::create_directory_symlink(p.string() + "-target", p);
       },
       false},
      {"another user's private folder",
       [](const fs::path& p) {
         fs::create_directory(p), chmod(p.c_str(), 0700);
         if (getuid() == 0) {
           EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0);
         }
       },
       getuid() != 0},  // only root can hand a folder to someone else
      {"a plain file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char folderTemplate[] = "/tmp/single-instance-XXXXXX";
    const fs::path scratch = mkdtemp(folderTemplate);
    const fs::path first = scratch / "first", second = scratch / "second";
    c.prepare(first);
    const std::string name = "mark" + std::to_string(++n);

    EXPECT_EQ(TakeInstanceMark(name, {first, second}), InstanceMark::kTaken);
    const fs::path used = (c.firstUsed ? first : second) / (name + ".lock");
    const fs::path unused = (c.firstUsed ? second : first) / (name + ".lock");
    EXPECT_TRUE(fs::exists(used));
    EXPECT_FALSE(fs::exists(fs::symlink_status(unused)));
    struct stat info {};
    ASSERT_EQ(lstat(used.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The next taker in this process opens the file anew and meets the lock held.
    EXPECT_EQ(TakeInstanceMark(name, {first, second}), InstanceMark::kHeldElsewhere);

    // With the private place spoiled as well, nothing proves we are alone.
    if (!c.firstUsed) {
      EXPECT_EQ(TakeInstanceMark(name + "-none", {first}), InstanceMark::kNoSafePlace);
      EXPECT_FALSE(fs::exists(first / (name + "-none.lock")));
    }
    fs::remove_all(scratch);
  }
  EXPECT_EQ(TakeInstanceMark("nowhere", {}), InstanceMark::kNoSafePlace);
}

}  // namespace
}  // namespace marlowen
