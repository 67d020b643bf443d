#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
    EXPECT_EQ(second.FirstLine(), "");  // never got past the guard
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

}  // namespace
}  // namespace marlowen
