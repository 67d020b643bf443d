/*
 * Writes copies of a skin library into scratch folders, lets the program's code load them into
 * this process, and applies skins to a live QApplication. The evidence is taken from the process
 * itself: /proc/self/maps shows whether the library was mapped from a file or from memory, and the
 * application's style sheet shows which skin took hold. Mappings and the style sheet outlive a
 * single call, so the tests compare memory counts with one taken just before the call and clear
 * the sheet beforehand. A last test runs the failing load in a child process, because that load
 * ends the program.
 */
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QTabWidget>
#include <QTableWidget>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "app/qt_backends/skin_library.h"
#include "notice/fake_desktop.h"

namespace marlowen {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// An existing file is truncated and its mode reset. The stream is a temporary that closes at the
// end of its statement, so the content is written out before the permissions change.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  // Whatever the umask: a file only its owner may write.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
}

// The result is loadable only because WriteFile leaves group and others without write permission;
// the cases further down show that a copy they may write is passed over.
void WriteWorkingLibrary(const fs::path& path) {
  const Bytes carried = CarriedSkinLibrary();
  WriteFile(path, std::string(carried.begin(), carried.end()));
}

// The files this process has mapped, as /proc/self/maps names them (the file itself, never
// the link or descriptor it was opened through), one entry per mapping.
std::vector<std::string> MappedFiles() {
  std::vector<std::string> files;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // The address, permissions, offset, device and inode in front of the path contain no slash, so
    // the first slash begins the path. Mappings without a file, such as [heap], have none and are
    // skipped.
    const auto slash = line.find('/');
    if (slash != std::string::npos) files.push_back(line.substr(slash));
  }
  return files;
}

bool IsMapped(const fs::path& file) {
  // The maps name the real file, so links in the path are resolved first: for a link to a working
  // library this asks about its target. The weak form also accepts a path that does not exist,
  // which then simply matches nothing.
  const std::string name = fs::weakly_canonical(file).string();
  for (const std::string& mapped : MappedFiles()) {
    if (mapped == name) return true;
  }
  return false;
}

// How many libraries were loaded from memory: each has an in-memory file of its own, and
// every such file shows as its own inode in the maps.
int LibrariesLoadedFromMemory() {
  // One library takes several mappings that share an inode, so a set is needed to count it once.
  std::set<std::string> inodes;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/memfd:SkinH_EL.dll") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string address, perms, offset, device, inode;
    // The inode is the fifth field: "7f10-7f20 r-xp 00000000 00:01 4242 /memfd:..." yields "4242".
    fields >> address >> perms >> offset >> device >> inode;
    inodes.insert(inode);
  }
  return static_cast<int>(inodes.size());
}

// Qt allows one QApplication at a time, so the suite shares it while each test gets a new fixture
// object and folder. A derived suite inherits the static hooks and runs them again, which deletes
// the application and builds another between the suites.
class SkinLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QApplication holds on to argc by reference and to argv for as long as it lives, so they must
    // outlast this function.
    static int argc = 1;
    static char name[] = "skin_library_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() { delete app_; }

  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a string
    // literal.
    char folderTemplate[] = "/tmp/skin-library-XXXXXX";
    folder_ = mkdtemp(folderTemplate);
    // Without this, a skin left by the test before could satisfy a check on the style sheet.
    app_->setStyleSheet("");
  }
  // Deleting the file does not unload a library mapped from it; the mapping stays in the process.
  void TearDown() override { fs::remove_all(folder_); }

  fs::path Library() const { return folder_ / kSkinLibraryName; }

  static QApplication* app_;
  fs::path folder_;
};
QApplication* SkinLibraryTest::app_ = nullptr;

TEST_F(SkinLibraryTest, WritesTheCarriedLibraryOnceAndListsItAsHidden) {
  WriteFile(folder_ / ".hidden", "notes.txt");  // a list without a final line break
  EnsureSkinLibrary(folder_);

  const Bytes carried = CarriedSkinLibrary();
  // Guards the comparison below, which an empty carried library and an empty file would also pass.
  ASSERT_GT(carried.size(), 1000u);
  EXPECT_EQ(ReadFile(Library()), std::string(carried.begin(), carried.end()));
  // The unfinished last line is completed first; otherwise the list would read
  // "notes.txtSkinH_EL.dll" and name neither file.
  EXPECT_EQ(ReadFile(folder_ / ".hidden"), "notes.txt\nSkinH_EL.dll\n");

  // A second start finds the file and leaves it, and the list, as they are.
  WriteFile(Library(), "changed by the seller");
  EnsureSkinLibrary(folder_);
  EXPECT_EQ(ReadFile(Library()), "changed by the seller");
  EXPECT_EQ(ReadFile(folder_ / ".hidden"), "notes.txt\nSkinH_EL.dll\n");
}

TEST_F(SkinLibraryTest, LeavesAnythingOfThatNameAlone) {
  struct Case {
    const char* what;
    void (*make)(const fs::path&);
  };
  const Case cases[] = {
      {"a read-only, visible file",
       [](const fs::path& p) {
         WriteFile(p, "old version");
         fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a link to nowhere", [](const fs::path& p) { fs::create_symlink("/nonexistent/lib", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one folder, so the previous entry has to go, whether file, folder or link. A
    // link is removed itself, without touching its target.
    fs::remove_all(Library());
    c.make(Library());
    // symlink_status describes the entry itself. Following the link to nowhere would report a
    // missing file and hide whether the link survived.
    const auto status = fs::symlink_status(Library());
    EnsureSkinLibrary(folder_);
    EXPECT_EQ(fs::symlink_status(Library()).type(), status.type());
    EXPECT_EQ(fs::symlink_status(Library()).permissions(), status.permissions());
    if (status.type() == fs::file_type::regular) {
      EXPECT_EQ(ReadFile(Library()), "old version");
    }
    // The name is listed as hidden only along with writing the library, so leaving the entry alone
    // must not create a list either.
    EXPECT_FALSE(fs::exists(folder_ / ".hidden"));
  }
}

// Collects what Qt warns about the style sheets it parses.
std::string& QtWarnings() {
  static std::string warnings;
  return warnings;
}
// A Qt message handler is a plain function with no data of its own, hence the shared string. Other
// Qt messages are dropped so that they cannot fail the skin checks.
void CollectWarning(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (message.contains("stylesheet", Qt::CaseInsensitive)) QtWarnings() += message.toStdString() + "\n";
}

TEST_F(SkinLibraryTest, EveryCarriedSkinIsAValidStyleSheetForTheWindowsControls) {
  EnsureSkinLibrary(folder_);
  // RTLD_NOW resolves the library's functions at once, so a missing symbol fails here with
  // dlerror's text and not later in the middle of a skin.
  void* library = dlopen(Library().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using AttachRes = int (*)(const unsigned char*, int, const char*, int, int, int);
  const auto attach = reinterpret_cast<AttachRes>(dlsym(library, "SkinH_AttachRes"));
  ASSERT_NE(attach, nullptr);

  // The kinds of controls the windows use, polished under each skin.
  QMainWindow window;
  window.menuBar()->addMenu("菜单");
  auto* tabs = new QTabWidget(&window);
  window.setCentralWidget(tabs);
  auto* table = new QTableWidget(3, 4);
  table->setHorizontalHeaderLabels({"序号", "旺旺帐号", "添加状态", "标签状态"});
  tabs->addTab(table, "添加");
  tabs->addTab(new QLineEdit("10"), "登录");
  // The parent alone is enough: created before show(), these two appear together with the window
  // and are styled like the rest.
  new QComboBox(tabs);
  new QProgressBar(tabs);
  window.show();

  const QtMessageHandler previous = qInstallMessageHandler(CollectWarning);
  // Clearing first ties the warnings to this skin alone, and running the pending events lets
  // restyling finish before the caller reads them.
  auto attachAndPolish = [&](const Bytes& skin) {
    QtWarnings().clear();
    const int result = attach(skin.data(), static_cast<int>(skin.size()), "", 0, 0, 0);
    QApplication::processEvents();
    return result;
  };

  // The check itself: a broken sheet is noticed.
  const std::string broken = ".SHE QWidget { color: ";
  // The entry point reports 1 even for a sheet that cannot be parsed, since the text does start
  // with ".SHE". Its result therefore does not prove a skin valid; only the absence of warnings
  // does.
  EXPECT_EQ(attachAndPolish(Bytes(broken.begin(), broken.end())), 1);
  EXPECT_NE(QtWarnings(), "");

  for (int number = 1; number <= kSkinCount; ++number) {
    const Bytes skin = CarriedSkin(number);
    // Four bytes must exist before the next line builds a string from them.
    ASSERT_GT(skin.size(), 4u) << number;
    EXPECT_EQ(std::string(skin.begin(), skin.begin() + 4), ".SHE") << number;
    EXPECT_EQ(attachAndPolish(skin), 1) << number;
    EXPECT_EQ(QtWarnings(), "") << "skin " << number;
    // The colon ends the number, so "skin 1:" is not found in a sheet that says "skin 10:".
    EXPECT_TRUE(app_->styleSheet().contains(QStringLiteral("skin %1:").arg(number))) << number;
  }
  qInstallMessageHandler(previous);

  // What is no skin changes nothing.
  const QString before = app_->styleSheet();
  // The same four characters with the dot moved: "SHE." in place of ".SHE", which is refused with
  // 0.
  const std::string foreign = "SHE.QWidget {}";
  EXPECT_EQ(attach(reinterpret_cast<const unsigned char*>(foreign.data()), static_cast<int>(foreign.size()), "", 0, 0, 0), 0);
  EXPECT_EQ(attach(nullptr, 0, "", 0, 0, 0), 0);
  // Skins are numbered from 1 to kSkinCount; a number just outside either end gives empty bytes.
  EXPECT_TRUE(CarriedSkin(0).empty());
  EXPECT_TRUE(CarriedSkin(kSkinCount + 1).empty());
  EXPECT_EQ(app_->styleSheet(), before);
}

TEST_F(SkinLibraryTest, ApplySkinWritesTheLibraryAndAttachesTheSkinFromThatFile) {
  const int fromMemory = LibrariesLoadedFromMemory();
  ApplySkinFrom(folder_, kStartupSkin);
  EXPECT_TRUE(fs::is_regular_file(Library()));
  EXPECT_TRUE(IsMapped(Library()));
  // An unchanged count rules out a second copy loaded from memory beside the mapped file.
  EXPECT_EQ(LibrariesLoadedFromMemory(), fromMemory);
  EXPECT_TRUE(app_->styleSheet().startsWith("\n/* skin 6:"));
}

TEST_F(SkinLibraryTest, TheSellersOwnLibraryInTheFolderIsTheOneLoaded) {
  const fs::path own = folder_ / "own";
  fs::create_directory(own);
  WriteWorkingLibrary(own / kSkinLibraryName);
  const int fromMemory = LibrariesLoadedFromMemory();
  ApplySkinFrom(own, kStartupSkin);
  // The seller's copy has the same bytes as the carried library, so only the mapped path can tell
  // which one was loaded.
  EXPECT_TRUE(IsMapped(own / kSkinLibraryName));
  EXPECT_EQ(LibrariesLoadedFromMemory(), fromMemory);
}

// Code that someone other than the seller could have put there never runs: it is left where
// it is, and the carried library runs from memory in its place.
TEST_F(SkinLibraryTest, ALibraryOthersCouldHavePlacedIsLeftAloneAndTheCarriedOneLoaded) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& library, const fs::path& working);
    bool needsRoot;
  };
  // Giving a file to another user takes root, so that case is marked for it. Opening a FIFO for
  // reading normally blocks until a writer comes, so a loader that simply opened it would hang the
  // test.
  const Case cases[] = {
      {"a link to a working library", [](const fs::path& l, const fs::path& w) { fs::create_symlink(w, l); }, false},
      {"a working library anyone may write",
       [](const fs::path& l, const fs::path& w) {
         fs::copy_file(w, l);
         fs::permissions(l, fs::perms::others_write, fs::perm_options::add);
       },
       false},
      {"a working library its group may write",
       [](const fs::path& l, const fs::path& w) {
         fs::copy_file(w, l);
         fs::permissions(l, fs::perms::group_write, fs::perm_options::add);
       },
       false},
      {"another user's working library",
       [](const fs::path& l, const fs::path& w) {
         fs::copy_file(w, l);
         ASSERT_EQ(chown(l.c_str(), 65534, 65534), 0);
       },
       true},
      {"a FIFO, which would hold a reader that waits", [](const fs::path& l, const fs::path&) { mkfifo(l.c_str(), 0644); }, false},
      {"a folder", [](const fs::path& l, const fs::path&) { fs::create_directory(l); }, false},
      {"no folder to write it into", [](const fs::path& l, const fs::path&) { fs::remove_all(l.parent_path()); }, false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) {
      std::printf("not tried without root: %s\n", c.what);
      continue;
    }
    // Each case gets its own folder and working copy, so a mapping left by an earlier case cannot
    // be mistaken for this one's.
    const fs::path sub = folder_ / std::to_string(++number);
    const fs::path working = folder_ / ("working-" + std::to_string(number) + ".so");
    fs::create_directory(sub);
    WriteWorkingLibrary(working);
    const fs::path library = sub / kSkinLibraryName;
    c.make(library, working);
    const auto before = fs::symlink_status(library);
    // Only a regular file is read: a FIFO would block, and a link counts as a link here. For the
    // others the type and permissions are compared.
    const std::string content = fs::is_regular_file(before) ? ReadFile(library) : "";
    const int fromMemory = LibrariesLoadedFromMemory();
    app_->setStyleSheet("");

    ApplySkinFrom(sub.string(), kStartupSkin);

    EXPECT_FALSE(IsMapped(working));
    EXPECT_FALSE(IsMapped(library));
    // Every case loads one more in-memory copy with a new inode, which is why the count is taken
    // anew in each round.
    EXPECT_EQ(LibrariesLoadedFromMemory(), fromMemory + 1);
    EXPECT_TRUE(app_->styleSheet().contains("skin 6:"));
    const auto after = fs::symlink_status(library);
    EXPECT_EQ(after.type(), before.type());
    EXPECT_EQ(after.permissions(), before.permissions());
    if (fs::is_regular_file(after)) {
      EXPECT_EQ(ReadFile(library), content);
    }
  }
}

TEST_F(SkinLibraryTest, AnInstalledProgramLoadsTheLibraryInstalledBesideItAndWritesNothing) {
  const fs::path bin = folder_ / "usr/bin";
  const fs::path lib = folder_ / "usr/lib/x86_64-linux-gnu/marlowen";
  fs::create_directories(bin);
  fs::create_directories(lib);
  WriteWorkingLibrary(lib / kSkinLibraryName);
  fs::permissions(bin, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string installed = "../lib/x86_64-linux-gnu/marlowen";
  // From usr/bin, "../lib/..." leads to usr/lib/..., and the result comes back without the "..",
  // so it equals lib as text.
  ASSERT_EQ(SkinLibraryFolder(bin.string(), installed), lib.string());

  const int fromMemory = LibrariesLoadedFromMemory();
  ApplySkinFrom(SkinLibraryFolder(bin.string(), installed), kStartupSkin);
  EXPECT_TRUE(IsMapped(lib / kSkinLibraryName));
  EXPECT_EQ(LibrariesLoadedFromMemory(), fromMemory);
  EXPECT_TRUE(fs::is_empty(bin));  // even where it could write, as root can

  // Unpacked or built, with no library installed beside it: its own folder, as ever.
  fs::remove(lib / kSkinLibraryName);
  EXPECT_EQ(SkinLibraryFolder(bin.string(), installed), bin.string());
  EXPECT_EQ(SkinLibraryFolder(bin.string(), ""), bin.string());
  fs::permissions(bin, fs::perms::owner_all);
}

// The dying copy ends without tearing down, so it gets no scratch folder to leave behind.
class SkinLibraryExitTest : public SkinLibraryTest {
 protected:
  void SetUp() override { app_->setStyleSheet(""); }
  // folder_ stays empty in this suite, so the inherited clean-up has nothing it could be given.
  void TearDown() override {}
};

TEST_F(SkinLibraryExitTest, AFileThatIsNoLibraryEndsTheProgramWithAMessage) {
  // The dying copy re-runs this test from its start (Qt does not survive a bare fork), so
  // the folder has a fixed name that both share.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path folder = fs::absolute("skin-not-a-library");
  fs::create_directories(folder);
  WriteFile(folder / kSkinLibraryName, "not a library");
  // The block runs in the child, and the pattern is matched against the child's standard error, so
  // the desktop has to echo its boxes. The escaped bars in the pattern are the literal separators
  // of an echoed box.
  EXPECT_EXIT(
      {
        testing::FakeDesktop desktop;
        desktop.echoBoxes = true;
        ApplySkinFrom(folder, kStartupSkin);
      },
      ::testing::ExitedWithCode(1),
      "box\\|找不到皮肤库 .*SkinH_EL.dll 的入口 SkinH_AttachRes.*\\|.*\\|8192");
  EXPECT_EQ(ReadFile(folder / kSkinLibraryName), "not a library");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace marlowen
