#include <sys/stat.h>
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
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/skin_library.h"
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

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SkinLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "skin_library_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() { delete app_; }

  void SetUp() override {
    char folderTemplate[] = "/tmp/skin-library-XXXXXX";
    folder_ = mkdtemp(folderTemplate);
    app_->setStyleSheet("");
  }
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
  ASSERT_GT(carried.size(), 1000u);
  EXPECT_EQ(ReadFile(Library()), std::string(carried.begin(), carried.end()));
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
    fs::remove_all(Library());
    c.make(Library());
    const auto status = fs::symlink_status(Library());
    EnsureSkinLibrary(folder_);
    EXPECT_EQ(fs::symlink_status(Library()).type(), status.type());
    EXPECT_EQ(fs::symlink_status(Library()).permissions(), status.permissions());
    if (status.type() == fs::file_type::regular) {
      EXPECT_EQ(ReadFile(Library()), "old version");
    }
    EXPECT_FALSE(fs::exists(folder_ / ".hidden"));
  }
}

// Collects what Qt warns about the style sheets it parses.
std::string& QtWarnings() {
  static std::string warnings;
  return warnings;
}
void CollectWarning(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (message.contains("stylesheet", Qt::CaseInsensitive)) QtWarnings() += message.toStdString() + "\n";
}

TEST_F(SkinLibraryTest, EveryCarriedSkinIsAValidStyleSheetForTheWindowsControls) {
  EnsureSkinLibrary(folder_);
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
  new QComboBox(tabs);
  new QProgressBar(tabs);
  window.show();

  const QtMessageHandler previous = qInstallMessageHandler(CollectWarning);
  auto attachAndPolish = [&](const Bytes& skin) {
    QtWarnings().clear();
    const int result = attach(skin.data(), static_cast<int>(skin.size()), "", 0, 0, 0);
    QApplication::processEvents();
    return result;
  };

  // The check itself: a broken sheet is noticed.
  const std::string broken = ".SHE QWidget { color: ";
  EXPECT_EQ(attachAndPolish(Bytes(broken.begin(), broken.end())), 1);
  EXPECT_NE(QtWarnings(), "");

  for (int number = 1; number <= kSkinCount; ++number) {
    const Bytes skin = CarriedSkin(number);
    ASSERT_GT(skin.size(), 4u) << number;
    EXPECT_EQ(std::string(skin.begin(), skin.begin() + 4), ".SHE") << number;
    EXPECT_EQ(attachAndPolish(skin), 1) << number;
    EXPECT_EQ(QtWarnings(), "") << "skin " << number;
    EXPECT_TRUE(app_->styleSheet().contains(QStringLiteral("skin %1:").arg(number))) << number;
  }
  qInstallMessageHandler(previous);

  // What is no skin changes nothing.
  const QString before = app_->styleSheet();
  const std::string foreign = "SHE.QWidget {}";
  EXPECT_EQ(attach(reinterpret_cast<const unsigned char*>(foreign.data()), static_cast<int>(foreign.size()), "", 0, 0, 0), 0);
  EXPECT_EQ(attach(nullptr, 0, "", 0, 0, 0), 0);
  EXPECT_TRUE(CarriedSkin(0).empty());
  EXPECT_TRUE(CarriedSkin(kSkinCount + 1).empty());
  EXPECT_EQ(app_->styleSheet(), before);
}

TEST_F(SkinLibraryTest, ApplySkinWritesTheLibraryAndAttachesTheSkin) {
  ApplySkinFrom(folder_, kStartupSkin);
  EXPECT_TRUE(fs::is_regular_file(Library()));
  EXPECT_TRUE(app_->styleSheet().startsWith("\n/* skin 6:"));
}

TEST_F(SkinLibraryTest, AFileThatIsNoLibraryEndsTheProgramWithAMessage) {
  // The dying copy re-runs this test from its start (Qt does not survive a bare fork), so
  // the folder has a fixed name that both share.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path folder = fs::absolute("skin-not-a-library");
  fs::create_directories(folder);
  WriteFile(folder / kSkinLibraryName, "not a library");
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
