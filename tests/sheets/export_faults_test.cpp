// Exports that break off part-way, as a full disk, a file size limit or a kill make them
// break off: the last good export stays as it was, and nothing of the new one is left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal_fixture.h"
#include "sheets/export.h"

namespace marlowen {
namespace {

const std::string kLastGood = "the last good export\n";

// Rows of varied text, so that even the compressed workbook grows with them.
ExportRowSource ManyRows(int count) {
  return [count, next = 0, random = std::mt19937(7)](JournalRow& row) mutable {
    if (next == count) return false;
    row.number = std::to_string(++next);
    char id[40];
    std::snprintf(id, sizeof id, "buyer-%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
    row.wangwangId = id;
    row.addStatus = "added";
    row.tagName = "tag-" + std::to_string(random() % 1000);
    row.handledAt = 1765940000 + next;
    return true;
  };
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder as the seller finds it afterwards: whether the export said it failed, every
// name in the folder, and whether the target still holds the last good export.
std::string Aftermath(const std::string& folder, const std::string& target, const Result<>& exported) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string text = exported ? "succeeded" : "failed";
  for (const std::string& name : names) text += " " + name;
  return text + (ReadFile(target) == kLastGood ? " last-good" : " changed");
}

std::string LastGoodBeside(const std::string& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  const std::string target = folder + "/" + name;
  std::ofstream(target, std::ios::binary) << kLastGood;
  return target;
}

// Runs `body` in a child process; what it writes to the descriptor it is given comes back.
// Exit status 77 means the child could not set the fault up.
struct ChildOutcome {
  std::string output;
  int status = -1;
};

ChildOutcome InChild(const std::function<void(int toParent)>& body) {
  int fromChild = -1;
  const pid_t child = StartChild(fromChild, body);
  if (child < 0) return {};
  ChildOutcome outcome;
  char buffer[512];
  for (ssize_t n; (n = read(fromChild, buffer, sizeof buffer)) > 0;) outcome.output.append(buffer, static_cast<std::size_t>(n));
  close(fromChild);
  waitpid(child, &outcome.status, 0);
  return outcome;
}

void Tell(int toParent, const std::string& text) {
  if (write(toParent, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
}

bool WriteFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// A mount namespace of the child's own, inside a user namespace so that no privilege is
// needed where the kernel allows it: what it mounts, nobody else sees.
bool OwnMounts() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  return WriteFile("/proc/self/setgroups", "deny") &&
         WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
         WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1") &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

enum class Fault {
  kFileSizeLimit,  // writes past 256 KiB fail with EFBIG
  kFullDisk,       // the target's folder is a file system of 256 KiB
  kFullDiskNoProc, // the same, and no /proc: the new file must have a name from the start
};

struct FaultCase {
  const char* name;
  Fault fault;
  const char* why;  // what the failure says after the file's name
};

class ExportFaultTest : public JournalFolder, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ExportFaultTest, LastGoodExportSurvivesAndNothingIsLeft) {
  const FaultCase& c = GetParam();
  const std::string folder = root_ + "/exports";
  std::filesystem::create_directories(folder);
  const ChildOutcome outcome = InChild([&](int toParent) {
    if (c.fault == Fault::kFileSizeLimit) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{256 << 10, 256 << 10};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    } else {
      if (!OwnMounts()) _exit(77);
      if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) _exit(77);
      if (c.fault == Fault::kFullDiskNoProc && mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") != 0) _exit(77);
    }
    const std::string target = LastGoodBeside(folder, c.name);
    const Result<> exported = ExportResults(target, ManyRows(100000));
    Tell(toParent, Aftermath(folder, target, exported) + "|" + (exported ? std::string() : exported.error()));
  });
  if (WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 77) {
    GTEST_SKIP() << "this kernel gives no mount namespace to a test";
  }
  ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << outcome.status;
  const std::string target = folder + "/" + c.name;
  EXPECT_EQ(outcome.output, std::string("failed ") + c.name + " last-good|无法写入 " + target + c.why);
}

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) {
  static const char* const kFaults[] = {"FileSizeLimit", "FullDisk", "FullDiskNoProc"};
  return std::string(kFaults[static_cast<int>(info.param.fault)]) +
         (std::string(info.param.name).ends_with("xlsx") ? "Xlsx" : "Csv");
}

// The temporary parts of a workbook are cut by the size limit before the workbook is packed;
// a full disk fails the packing itself.
constexpr const char* kTooBig = "（文件超过了这个磁盘允许的大小，请换一个磁盘）";
constexpr const char* kDiskFull = "（磁盘已满，请腾出空间后再试）";
constexpr const char* kPartsCut = "：工作簿写得不完整，临时文件夹或目标文件夹的磁盘可能已满，请腾出空间后再导出";

INSTANTIATE_TEST_SUITE_P(
    Faults, ExportFaultTest,
    ::testing::Values(FaultCase{"result.csv", Fault::kFileSizeLimit, kTooBig},
                      FaultCase{"result.xlsx", Fault::kFileSizeLimit, kPartsCut},
                      FaultCase{"result.csv", Fault::kFullDisk, kDiskFull},
                      FaultCase{"result.xlsx", Fault::kFullDisk, kDiskFull},
                      FaultCase{"result.csv", Fault::kFullDiskNoProc, kDiskFull},
                      FaultCase{"result.xlsx", Fault::kFullDiskNoProc, kDiskFull}),
    CaseName);

using ExportRefusedTest = JournalFolder;

// What the system refuses an export for, in the seller's words, never its own: the file
// keeps its last good export wherever there is one.
TEST_F(ExportRefusedTest, EachRefusalIsSaidInTheSellersWords) {
  const std::string kNoPermission = "（没有权限，请换一个文件夹，或检查文件和文件夹的权限）";
  const std::string kFolderGone = "（文件夹不存在或已被移走，请重新选择位置）";
  enum class Setting { kReadOnlyFile, kClosedFolder, kNoFolder, kFolderRemovedMeanwhile, kLongName, kReadOnlyDisk };
  const struct {
    const char* what;
    Setting setting;
    std::string why;
    bool lastGood;  // whether a last good export is there to keep
  } cases[] = {
      // A file the seller made read-only is not replaced, though its folder could take a new one.
      {"read-only file", Setting::kReadOnlyFile, kNoPermission, true},
      {"folder without write permission", Setting::kClosedFolder, kNoPermission, true},
      {"folder that is not there", Setting::kNoFolder, kFolderGone, false},
      {"folder removed during the export", Setting::kFolderRemovedMeanwhile, kFolderGone, false},
      {"name too long", Setting::kLongName, "（文件名或路径太长，请换一个短一些的名字）", false},
      {"read-only file system", Setting::kReadOnlyDisk, "（磁盘是只读的，请换一个文件夹）", true},
  };
  int caseNumber = 0;
  for (const auto& c : cases) {
    for (const std::string extension : {".csv", ".xlsx"}) {
      SCOPED_TRACE(c.what + extension);
      const std::string folder = root_ + "/case" + std::to_string(++caseNumber);
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(root_, std::filesystem::perms::all);
      std::filesystem::permissions(folder, std::filesystem::perms::all);
      std::string name = "result" + extension;
      if (c.setting == Setting::kLongName) name = std::string(300, 'x') + extension;
      std::string target = folder + "/" + name;
      if (c.setting == Setting::kNoFolder || c.setting == Setting::kFolderRemovedMeanwhile) {
        target = folder + "/gone/" + name;
        std::filesystem::create_directories(folder + "/gone");
        std::filesystem::permissions(folder + "/gone", std::filesystem::perms::all);
      }
      if (c.lastGood) LastGoodBeside(folder, name);
      if (c.setting == Setting::kNoFolder) std::filesystem::remove(folder + "/gone");
      if (c.setting == Setting::kReadOnlyFile) std::filesystem::permissions(target, std::filesystem::perms::owner_read);
      if (c.setting == Setting::kClosedFolder) {
        // Anyone may write the file itself: only the folder refuses the new one.
        std::filesystem::permissions(target, std::filesystem::perms::all & ~std::filesystem::perms::owner_exec &
                                                 ~std::filesystem::perms::group_exec & ~std::filesystem::perms::others_exec);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                 std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
      }
      const ChildOutcome outcome = InChild([&](int toParent) {
        if (c.setting == Setting::kReadOnlyDisk) {
          if (!OwnMounts() || mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
              mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            _exit(77);
          }
        } else if (geteuid() == 0) {
          // Root may write any file: the export runs as its owner without that power.
          if (setuid(getuid() == 0 ? 65534 : getuid()) != 0) _exit(2);
        }
        ExportRowSource rows = ManyRows(10);
        const bool removeMeanwhile = c.setting == Setting::kFolderRemovedMeanwhile;
        const Result<> exported = ExportResults(target, [&](JournalRow& row) {
          if (removeMeanwhile) std::filesystem::remove(folder + "/gone");
          return rows(row);
        });
        Tell(toParent, std::string(exported ? "succeeded" : "failed ") + (exported ? std::string() : exported.error()));
      });
      if (WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 77) {
        std::printf("skipped: this kernel gives no mount namespace to a test\n");
        continue;
      }
      ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << outcome.status;
      EXPECT_EQ(outcome.output, "failed 无法写入 " + target + c.why);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      if (c.lastGood) {
        EXPECT_EQ(Aftermath(folder, folder + "/" + name, Failure("")), "failed " + name + " last-good");
      }
    }
  }
}

// The size of the file that child `pid` writes in `folder` under another name than
// `target`; -1 while there is none.
long long NewFileSize(pid_t pid, const std::string& folder, const std::string& target) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::string link = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !link.starts_with(folder + "/") || link == target) continue;
    struct stat status {};
    if (stat(entry.path().c_str(), &status) == 0) return status.st_size;
  }
  return -1;
}

using ExportKillTest = JournalFolder;

// SIGKILL once the new file holds bytes: no handler runs, and still the folder holds the
// last good export and nothing else.
TEST_F(ExportKillTest, KillDuringTheWriteLeavesTheLastGoodExport) {
  for (const std::string name : {"result.csv", "result.xlsx"}) {
    SCOPED_TRACE(name);
    const std::string folder = root_ + "/" + name + ".folder";
    const std::string target = LastGoodBeside(folder, name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Slowed, so that the kill finds the file being written.
      ExportRowSource rows = ManyRows(300000);
      int count = 0;
      ExportResults(target, [&](JournalRow& row) {
        if (++count % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return rows(row);
      });
      _exit(0);
    }
    bool killed = false;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!killed && !ended && std::chrono::steady_clock::now() < deadline) {
      ended = waitpid(child, nullptr, WNOHANG) != 0;
      if (!ended && NewFileSize(child, folder, target) > 0) killed = kill(child, SIGKILL) == 0;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // A child already waited for is never signalled: its number may be another's by now.
    if (!ended) {
      if (!killed) kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(killed) << "the export ended before it could be killed";
    EXPECT_EQ(Aftermath(folder, target, Failure("killed")), "failed " + name + " last-good");
  }
}

}  // namespace
}  // namespace marlowen
