/*
 * Runs the program's start-up inside the test process, with a local notice server supplying the
 * page and picture and a test desktop answering the message boxes. Each start-up test sets the
 * page first, builds the Application, hands its window to the desktop, installs that desktop and
 * then calls RunStartup. The outcome is read from the recorded boxes and addresses, the main
 * window and the skin library beside the executable. Two smaller tests cover reading a version
 * from a caption and finding a window by part of its title.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "app/program/application.h"
#include "app/widgets/main_window.h"
#include "app/qt_backends/qt_desktop.h"
#include "app/qt_backends/skin_library.h"
#include "app/program/startup.h"
#include "app_test_support.h"
#include "notice/fake_desktop.h"
#include "notice/notice_page.h"
#include "notice/notice_server.h"
#include "support/texts.h"

namespace marlowen {
namespace {

using test::Local;

// The V counts in either letter case, and neither it nor the dashes belong to the result. A
// caption with dashes but no V gives an empty string, as an empty caption does.
TEST(RunningVersionFromCaption, CutsBetweenTheFirstVAndTheDashes) {
  EXPECT_EQ(RunningVersionFromCaption(Local("Tarnwick淘宝MarlowenV1.7----QQ800047810")), "1.7");
  EXPECT_EQ(RunningVersionFromCaption(Local("Tarnwick淘宝Marlowenv1.7----QQ800047810")), "1.7");
  EXPECT_EQ(RunningVersionFromCaption(Local("Marlowen 1.7----")), "");
  EXPECT_EQ(RunningVersionFromCaption(""), "");
}

TEST(FindWindowByTitlePart, TakesTheTopmostOwnWindowOfTheClass) {
  testing::FakeDesktop desktop;
  // 252 letters and 4 dashes make 256 bytes. Cut at 255, the title keeps only three dashes and no
  // longer contains "----".
  const std::string longTitle = std::string(252, 'x') + "----";  // ends past byte 255
  desktop.windows = {
      {1, "Other", "V9.9----", true},
      {2, "WTWindow", "no dashes", true},
      {3, "WTWindow", longTitle, true},
      {4, "WTWindow", "V1.6----", false},  // hidden windows count too
      {5, "WTWindow", "V1.7----", true},
  };
  // The list is searched from the top: 1 has another class, 2 has no dashes, 3 loses its last
  // dash, so 4 is found before 5.
  EXPECT_EQ(FindWindowByTitlePart("----", "WTWindow"), 4u);
  EXPECT_EQ(FindWindowByTitlePart("----", "Other"), 1u);
  // The class name must match in letter case too; 0 means that no window was found.
  EXPECT_EQ(FindWindowByTitlePart("----", "wtwindow"), 0u);
  EXPECT_EQ(FindWindowByTitlePart("v1.7", "WTWindow"), 0u);  // case counts
  desktop.windows.clear();
  EXPECT_EQ(FindWindowByTitlePart("----", "WTWindow"), 0u);
}

// The Qt desktop (until the application goes) with the boxes answered and the opened addresses caught, noting how the
// main window looked while a box was up.
class AnsweringDesktop final : public Desktop {
 public:
  explicit AnsweringDesktop(int answer) : answer_(answer) {}
  std::vector<testing::ShownBox> boxes;
  std::vector<std::string> opened;
  // Both start as true, so a check for a hidden, disabled window passes only if a box really came
  // up and recorded that.
  bool windowVisibleAtBox = true;
  bool windowEnabledAtBox = true;
  // Not owned. It must be set before a box can appear, because ShowMessageBox reads the window's
  // state through it.
  MainWindow* window = nullptr;

  int ShowMessageBox(WindowHandle owner, const std::string& text, const std::string& title,
                     unsigned type) override {
    boxes.push_back({owner, text, title, type});
    windowVisibleAtBox = window->isVisible();
    windowEnabledAtBox = window->isEnabled();
    return answer_;
  }
  // Addresses are only recorded, so no browser opens during a test.
  void OpenAddress(const std::string& address) override { opened.push_back(address); }
  void SetClipboardText(const std::string& text) override { qt_.SetClipboardText(text); }
  ScreenSize PrimaryScreenSize() override { return qt_.PrimaryScreenSize(); }
  std::vector<WindowHandle> TopLevelWindows() override { return qt_.TopLevelWindows(); }
  std::string WindowClassName(WindowHandle w) override { return qt_.WindowClassName(w); }
  std::string WindowTitle(WindowHandle w) override { return qt_.WindowTitle(w); }
  bool IsWindowVisible(WindowHandle w) override { return qt_.IsWindowVisible(w); }

 private:
  QtDesktop qt_;
  int answer_;
};

// A new QImage has undefined pixels, so it is filled before encoding. Its 16 by 16 size is what
// the picture check looks for later.
std::string PngPicture() {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::green);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return buffer.data().toStdString();
}

class RunStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each start takes the single-instance mark in a runtime folder of its own.
    setenv("XDG_RUNTIME_DIR", runtime_.PathOf("").c_str(), 1);
    // The picture and both addresses must be in place before a test builds its Application from
    // settings_.
    server_.SetPicture(PngPicture());
    settings_.noticePageUrl = server_.Url();
    settings_.statusImageHost = server_.Host();
    // The file lies beside the test executable and survives between tests. Removing it makes its
    // later existence proof that this start wrote it.
    std::filesystem::remove(std::filesystem::path(ExecutableFolder()) / kSkinLibraryName);
    qApp->setStyleSheet("");
  }

  static std::string ExecutableFolder() {
    // The link names the running executable itself, whatever the current directory is.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  }

  testing::ScratchDir runtime_;
  testing::NoticeServer server_;
  Settings settings_ = testing::OfflineSettings();
};

TEST_F(RunStartupTest, TheSellerWhoStaysGetsTheSkinnedWindowWithItsPicture) {
  server_.SetPage("新版本号=V1.8]更新地址=http://example.test/new]广告控制=真]");
  Application program(settings_);
  // Cancel is the answer of a seller who stays: the start goes on and no address is opened.
  AnsweringDesktop desktop(box::kButtonCancel);
  desktop.window = program.Window();
  SetDesktop(&desktop);

  RunStartup(program);

  // The question came while the window was still hidden and disabled, without an owner.
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, Local("检测已有新版本，是否要更新？"));
  EXPECT_EQ(desktop.boxes[0].owner, 0u);
  EXPECT_FALSE(desktop.windowVisibleAtBox);
  EXPECT_FALSE(desktop.windowEnabledAtBox);

  MainWindow* window = program.Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isEnabled());
  const auto* picture = window->findChild<QLabel*>(QString::fromUtf8("图片框1"));
  ASSERT_NE(picture, nullptr);
  // The size is that of the served PNG, so the label shows the downloaded picture.
  EXPECT_EQ(picture->pixmap().size(), QSize(16, 16));
  EXPECT_TRUE(qApp->styleSheet().contains("skin 6:"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ExecutableFolder()) / kSkinLibraryName));
  // Follows from the last field of the page, 广告控制=真.
  EXPECT_TRUE(AdSwitchIsOn());
  EXPECT_TRUE(desktop.opened.empty());
}

TEST_F(RunStartupTest, TheSellerWhoUpdatesLeavesWithTheAddressAndTheSkinFileIsWritten) {
  server_.SetPage("新版本号=V1.8]更新地址=http://example.test/new]");
  Application program(settings_);
  // OK accepts the update offered for V1.8, so the address from the page is opened.
  AnsweringDesktop desktop(box::kButtonOk);
  desktop.window = program.Window();
  SetDesktop(&desktop);

  RunStartup(program);

  EXPECT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.opened, std::vector<std::string>{"http://example.test/new"});
  // Gone for good: the program does not enter its event loop and ends.
  EXPECT_TRUE(program.Window() == nullptr || !program.Window()->Exists());
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ExecutableFolder()) / kSkinLibraryName));
}

TEST_F(RunStartupTest, AnEqualVersionStartsWithoutAQuestion) {
  // The page names the running version, 1.7, so there is nothing to offer.
  server_.SetPage("新版本号=V1.7]");
  Application program(settings_);
  // With OK as the answer, a question asked by mistake would also count as agreeing to leave.
  AnsweringDesktop desktop(box::kButtonOk);
  desktop.window = program.Window();
  SetDesktop(&desktop);

  RunStartup(program);

  EXPECT_TRUE(desktop.boxes.empty());
  ASSERT_NE(program.Window(), nullptr);
  EXPECT_TRUE(program.Window()->isVisible());
}

}  // namespace
}  // namespace marlowen
