#pragma once

#include <QMainWindow>
#include <functional>
#include <utility>
#include <vector>

#include "platform/controls.h"
#include "platform/desktop.h"
#include "platform/settings.h"
#include "text/bytes.h"

class QFrame;
class QLabel;
class QMenu;
class QTabWidget;
class QTableView;
class QWebEngineProfile;

namespace marlowen {

class BrowserView;
class ClickLabel;
class OpenFileDialog;
class UnreachableNotice;

// Outer size and position as designed, frame and caption included.
inline constexpr int kMainWindowWidth = 484;
inline constexpr int kMainWindowHeight = 376;

// What the window's menu items and clickable controls run; every one on the window thread.
struct MainWindowCommands {
  std::function<void()> copyBuyerId;        // "复制旺旺"
  std::function<void()> fetchTagList;       // "获取标签"
  std::function<void()> importBuyerList;    // "导入旺旺"
  std::function<void()> startRun;           // "开始添加"
  std::function<void()> openOfficialSite;   // "Tarnwick软件官网" and the site link
  std::function<void()> openContactChat;    // the contact picture 图片框1
  std::function<void()> openVideoTutorial;  // the label 标签4
};

// The window the seller works in. Its widgets are views of `controls`, which the run's
// threads read and write; the window only lays them out and routes the commands.
class MainWindow final : public QMainWindow, public WindowControl {
 public:
  MainWindow(const Settings& settings, MainWindowControls& controls, QWebEngineProfile* profile,
             MainWindowCommands commands);
  ~MainWindow() override;

  // The window as the start-up and the version gate drive it.
  void Show() override;
  void Hide() override;
  void SetEnabled(bool enabled) override;
  void Destroy() override;
  bool Exists() const override { return !destroyed_; }

  // The contact's online-status picture from image bytes; empty bytes clear it.
  void SetContactPicture(const Bytes& image);

  // The menu "菜单" popped up for the buyer list, its corner at the cursor.
  void ShowListMenu();

  QMenu* Menu() const { return menu_; }
  QTabWidget* Tabs() const { return tabs_; }
  QTableView* BuyerList() const { return buyerList_; }
  BrowserView* SignInBrowser() const { return signInBrowser_; }
  BrowserView* HiddenBrowser() const { return hiddenBrowser_; }
  // Over the sign-in frame while the marketplace's page cannot be reached.
  UnreachableNotice* SignInUnreachable() const { return unreachableNotice_; }
  OpenFileDialog& FileDialog() { return *fileDialog_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildMenu();
  void BuildControls(const Settings& settings, QWebEngineProfile* profile);
  // Controls on a tab page are children of the client area, laid out in its coordinates
  // like every other control, and shown only while their page is.
  template <typename W>
  W* Place(W* widget, const char* name, int page, int x, int y, int width, int height);
  void ShowPage(int page);
  void FitOuterGeometry();

  MainWindowControls& controls_;
  MainWindowCommands commands_;
  QWidget* client_ = nullptr;
  QMenu* menu_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QTableView* buyerList_ = nullptr;
  ClickLabel* contactPicture_ = nullptr;
  BrowserView* signInBrowser_ = nullptr;
  BrowserView* hiddenBrowser_ = nullptr;
  UnreachableNotice* unreachableNotice_ = nullptr;
  std::unique_ptr<OpenFileDialog> fileDialog_;
  std::vector<std::pair<QWidget*, int>> pageControls_;
  bool destroyed_ = false;
};

// The two tab pages.
inline constexpr int kSignInPage = 0;  // "登录"
inline constexpr int kWorkPage = 1;    // "添加"

}  // namespace marlowen
