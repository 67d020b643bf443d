// The engine helper's copy in the user's cache: always the original's bytes, private, and
// never written through a link.
#include "app/qt_backends/engine_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace marlowen {
namespace {

namespace fs = std::filesystem;

// Binary mode on both sides keeps the bytes exact. A file that cannot be opened reads as an empty
// string, so nothing here reports a missing file.
std::string ReadFile(const fs::path& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of its statement, so the bytes are written before the
// mode changes. chmod sets exactly the mode given, where creation alone would be subject to the
// umask.
void WriteFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

struct Paths {
  fs::path original, copy, victim;
};

struct Case {
  const char* name;
  // What is in the copy's place before (its folder exists, a victim file beside it).
  std::function<void(const Paths&)> before;
  bool sameInode;  // a copy already right is left as it is
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class HelperCopy : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's real name over the X's, so the template has to be a writable
    // array.
    char folderTemplate[] = "/tmp/engine-helper-XXXXXX";
    root_ = mkdtemp(folderTemplate);
    original_ = root_ / "libexec" / "QtWebEngineProcess";
    fs::create_directories(original_.parent_path());
    // The explicit length keeps the NUL inside the bytes: 1 + 10 + 1 + 5 = 17. The literal is
    // split after \x7f because the E of ELF would otherwise be read as another hex digit.
    WriteFile(original_, std::string("\x7f" "ELF helper\0bytes", 17), 0755);
    copy_ = root_ / "cache" / "marlowen" / "engine" / "QtWebEngineProcess";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, original_, copy_;
};

TEST_P(HelperCopy, HoldsTheOriginalsBytesPrivatelyAndLeavesALinksTargetAlone) {
  fs::create_directories(copy_.parent_path());
  const fs::path victim = root_ / "victim";
  WriteFile(victim, "not to be touched", 0644);
  GetParam().before({original_, copy_, victim});
  // lstat looks at the link itself and not at its target, here and after the refresh; stat would
  // let a link left in place pass as a regular file.
  struct stat before {};
  const bool existed = lstat(copy_.c_str(), &before) == 0;

  ASSERT_TRUE(RefreshHelperCopy(original_, copy_));

  struct stat after {};
  ASSERT_EQ(lstat(copy_.c_str(), &after), 0);
  EXPECT_TRUE(S_ISREG(after.st_mode));
  EXPECT_EQ(after.st_mode & 07777, 0700u);
  EXPECT_EQ(ReadFile(copy_), ReadFile(original_));
  EXPECT_EQ(ReadFile(victim), "not to be touched");
  // With nothing there before, `before` is all zeros and `existed` makes the left side false. An
  // unchanged inode means the copy was kept, a changed one that another file took its place.
  EXPECT_EQ(existed && before.st_ino == after.st_ino, GetParam().sameInode);
  // Nothing else is left in the folder (no half-written temporary).
  EXPECT_EQ(std::distance(fs::directory_iterator(copy_.parent_path()), fs::directory_iterator()), 1);
}

// The third and the last case hold the same bytes and differ only in mode, 0755 against 0700, so
// equal contents alone must not count as a right copy. The names become parts of test names, so
// they hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Before, HelperCopy,
    ::testing::Values(
        Case{"Nothing", [](const Paths&) {}, false},
        Case{"AnOlderEnginesCopy", [](const Paths& p) { WriteFile(p.copy, "older", 0700); }, false},
        Case{"TheSameBytesOpenToOthers", [](const Paths& p) { WriteFile(p.copy, ReadFile(p.original), 0755); },
             false},
        Case{"ALinkToAnotherFile", [](const Paths& p) { fs::create_symlink(p.victim, p.copy); }, false},
        Case{"TheRightCopy", [](const Paths& p) { WriteFile(p.copy, ReadFile(p.original), 0700); }, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(HelperCopyFails, WithoutAnOriginalNothingIsMade) {
  char folderTemplate[] = "/tmp/engine-helper-XXXXXX";
  const fs::path root = mkdtemp(folderTemplate);
  // The cache folder does not exist yet, so the next check also shows that a failed refresh leaves
  // no empty folder behind.
  EXPECT_FALSE(RefreshHelperCopy(root / "missing", root / "cache" / "QtWebEngineProcess"));
  EXPECT_FALSE(fs::exists(root / "cache"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace marlowen
