/*
 * Shows a real main window and drives it with Qt's test input, checking its geometry, widgets,
 * menus, links and text fitting. Each command handed to the window only records its name in ran_,
 * so a click is judged by the names it leaves there. Widgets are looked up by object name, and
 * tests that need a particular page select its tab first, because a widget on the other page is
 * not visible. Changes made through the shared controls_ reach the widgets with a delay, so the
 * tests wait for the widget before they measure it.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QTableView>
#include <QWebEngineProfile>
#include <memory>

#include "app/widgets/browser.h"
#include "app/widgets/main_window.h"
#include "app/qt_backends/qt_desktop.h"
#include "app_test_support.h"
#include "support/texts.h"

namespace marlowen {
namespace {

using testing::OfflineSettings;
using testing::WaitFor;

using test::U;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainWindowCommands commands;
    // Both lambdas capture by value what they need: the fixture's address and a pointer to a
    // string literal, which outlives every call.
    auto record = [this](const char* name) { return [this, name] { ran_.push_back(name); }; };
    commands.copyBuyerId = record("CopyBuyerId");
    commands.fetchTagList = record("FetchTagList");
    commands.importBuyerList = record("ImportBuyerList");
    commands.startRun = record("StartRun");
    commands.openOfficialSite = record("OpenOfficialSite");
    commands.openContactChat = record("OpenContactChat");
    commands.openVideoTutorial = record("OpenVideoTutorial");
    window_ = new MainWindow(OfflineSettings(), controls_, profile_.get(), std::move(commands));
    window_->Show();
    // Clicks and on-screen positions need a window that is really up. A failed assertion here also
    // keeps the test body from running.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }
  // Runs before the fixture's members are destroyed, so the window goes while its profile and
  // controls still exist. After a test that has set window_ to null, the delete does nothing.
  void TearDown() override { delete window_; }

  // Gives null when no child has that name, so a misspelt name shows up at the caller's check or
  // as a crash there.
  QWidget* Control(const char* name) const { return window_->findChild<QWidget*>(U(name)); }

  // Sends the context menu event at a fixed point of the list, (5, 5), while the mouse cursor
  // stands elsewhere; a popup placed by the event's position can thus be told from one placed by
  // the cursor. Returns null when no menu has come up by the end of the wait.
  QMenu* OpenPopup(QPoint cursor) {
    QCursor::setPos(cursor);
    QWidget* viewport = window_->BuyerList()->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(viewport, &event);
    QMenu* popup = nullptr;
    WaitFor([&] { return (popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; });
    return popup;
  }

  // A web engine profile has to outlive the pages that use it; the window, deleted in TearDown, is
  // gone before this is.
  std::unique_ptr<QWebEngineProfile> profile_ = std::make_unique<QWebEngineProfile>();
  MainWindowControls controls_;
  MainWindow* window_ = nullptr;
  std::vector<std::string> ran_;
};

TEST_F(MainWindowTest, OuterGeometryCaptionAndClass) {
  EXPECT_EQ(window_->frameGeometry(), QRect(0, 0, kMainWindowWidth, kMainWindowHeight));
  EXPECT_EQ(window_->windowTitle(), U("Tarnwick淘宝MarlowenV1.7----QQ800047810"));

  // The start-up finds the window by its class through the desktop's window lookup.
  QtDesktop desktop;
  // Without the flag the loop would pass in silence when no window of that class is listed.
  bool found = false;
  for (WindowHandle handle : desktop.TopLevelWindows()) {
    if (desktop.WindowClassName(handle) != "WTWindow") continue;
    found = true;
    EXPECT_EQ(handle, HandleOf(window_));
    // The desktop gives the title in GBK bytes, two for each Chinese character, where
    // windowTitle() above gives Unicode. The letter after \xA6 is no hex digit, so the literal
    // needs no split there.
    EXPECT_EQ(desktop.WindowTitle(handle), "Tarnwick\xCC\xD4\xB1\xA6MarlowenV1.7----QQ800047810");
    EXPECT_TRUE(desktop.IsWindowVisible(handle));
  }
  EXPECT_TRUE(found);
}

// Negative, so that neither this nor the next value can equal a tab index in the visibility check.
constexpr int kOnEveryPage = -1;
// The hidden browser: a widget that is never shown, though its page loads all the same.
constexpr int kNeverShown = -2;

struct ControlRow {
  const char* name;
  const char* kind;  // a Qt class the widget is
  int page;          // kSignInPage, kWorkPage, kOnEveryPage or kNeverShown
  QRect geometry;    // in the client area; the sign-in browser in its frame
  const char* text;  // nullptr: not a text control
};

TEST_F(MainWindowTest, ControlsHaveTheirKindPagePlaceAndText) {
  // A null text skips the text check, while "" demands that the label is empty at the start.
  const ControlRow rows[] = {
      {"选择夹1", "QTabWidget", kOnEveryPage, {0, 0, 480, 384}, nullptr},
      {"超级链接框1", "QLabel", kSignInPage, {-1, 301, 473, 16}, "Tarnwick软件唯一官网：127.0.0.1:24780/site"},
      {"外形框1", "QFrame", kSignInPage, {7, 26, 456, 264}, nullptr},
      {"超文本浏览框1", "QWebEngineView", kSignInPage, {-648, -113, 1193, 416}, nullptr},
      {"标签1", "QLabel", kWorkPage, {11, 32, 53, 16}, "登录旺旺："},
      {"编辑框1", "QLineEdit", kWorkPage, {70, 28, 90, 24}, "demo-seller"},
      {"标签3", "QLabel", kWorkPage, {178, 30, 32, 16}, "标签："},
      {"组合框1", "QComboBox", kWorkPage, {214, 29, 80, 20}, nullptr},
      {"标签5", "QLabel", kWorkPage, {307, 30, 64, 16}, "支持子帐号"},
      {"标签2", "QLabel", kWorkPage, {378, 31, 40, 16}, "线程数："},
      {"编辑框_线程", "QLineEdit", kWorkPage, {422, 29, 39, 20}, "10"},
      {"标签4", "QLabel", kWorkPage, {418, -1, 54, 20}, "视频教程"},
      {"超级列表框1", "QTableView", kWorkPage, {8, 59, 464, 221}, nullptr},
      {"进度条1", "QProgressBar", kWorkPage, {8, 280, 464, 16}, nullptr},
      {"透明标签1", "QLabel", kWorkPage, {8, 303, 176, 12}, ""},
      {"透明标签3", "QLabel", kWorkPage, {189, 303, 235, 12}, ""},
      {"图片框1", "QLabel", kWorkPage, {398, 304, 64, 20}, ""},
      {"超文本浏览框2", "QWebEngineView", kNeverShown, {520, 32, 344, 240}, nullptr},
  };
  QTabWidget* tabs = window_->Tabs();
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(kSignInPage), U("登录"));
  EXPECT_EQ(tabs->tabText(kWorkPage), U("添加"));
  for (const ControlRow& row : rows) {
    SCOPED_TRACE(row.name);
    QWidget* widget = Control(row.name);
    ASSERT_NE(widget, nullptr);
    // inherits() accepts subclasses, so the window may use its own classes derived from the Qt
    // ones.
    EXPECT_TRUE(widget->inherits(row.kind)) << widget->metaObject()->className();
    EXPECT_EQ(widget->geometry(), row.geometry);
    if (row.text != nullptr) {
      // A row may give a text only for a QLabel or a QLineEdit. For another kind both casts are
      // null and the second call would go through a null pointer.
      const QString text = qobject_cast<QLabel*>(widget) != nullptr ? qobject_cast<QLabel*>(widget)->text()
                                                                     : qobject_cast<QLineEdit*>(widget)->text();
      EXPECT_EQ(text, U(row.text));
    }
    for (int page : {kSignInPage, kWorkPage}) {
      // isVisible() is false for a child of a page that is not selected, so each widget is looked
      // at under both tabs. It says nothing about clipping: a widget outside its parent's area
      // still counts as visible.
      tabs->setCurrentIndex(page);
      EXPECT_EQ(widget->isVisible(), row.page == kOnEveryPage || row.page == page) << "page " << page;
    }
  }
  // Everything on the pages lies above the tab control's lower edge, which the window cuts.
  EXPECT_LT(tabs->height(), 384 + 1);
  // The contact picture reaches lowest of the work page's controls, to 304 + 20 = 324, and the
  // client area has to be taller than that.
  EXPECT_GT(window_->centralWidget()->height(), 304 + 20);
}

TEST_F(MainWindowTest, HiddenBrowserLiesOutsideTheClientAreaHoweverTheWindowIsSized) {
  QWidget* hidden = Control("超文本浏览框2");
  ASSERT_NE(hidden, nullptr);
  // The hidden browser starts at x = 520, so this holds only while the client area ends before
  // that column or misses its rows.
  EXPECT_FALSE(window_->centralWidget()->rect().intersects(hidden->geometry()));
  // Neither a resize nor maximising brings it into view: the window keeps its size.
  const std::pair<const char*, std::function<void()>> attempts[] = {
      {"resize", [this] { window_->resize(1000, 800); }},
      {"maximise", [this] { window_->showMaximized(); }},
      {"full screen", [this] { window_->showFullScreen(); }},
  };
  for (const auto& [what, attempt] : attempts) {
    attempt();
    // The result is left unused because the checks below decide. For the plain resize the state is
    // normal from the start, so it is the extra 50 ms that gives a late size change time to
    // arrive.
    WaitFor([this] { return window_->windowState() == Qt::WindowNoState; }, 2000);
    QTest::qWait(50);
    EXPECT_EQ(window_->frameGeometry().size(), QSize(kMainWindowWidth, kMainWindowHeight)) << what;
    EXPECT_FALSE(window_->centralWidget()->rect().intersects(hidden->geometry())) << what;
    // Puts the window back to normal so that one attempt does not carry over into the next.
    window_->showNormal();
  }
  EXPECT_FALSE(window_->windowFlags() & Qt::WindowMaximizeButtonHint);
  // The sign-in browser is clipped by its frame.
  EXPECT_EQ(Control("超文本浏览框1")->parentWidget(), Control("外形框1"));
}

TEST_F(MainWindowTest, BuyerListColumns) {
  QTableView* list = window_->BuyerList();
  // The widths add up to 435, which is less than the 464 of the list itself.
  const std::pair<const char*, int> columns[] = {{"序号", 40}, {"旺旺帐号", 165}, {"添加状态", 115}, {"标签状态", 115}};
  ASSERT_EQ(list->model()->columnCount(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list->model()->headerData(i, Qt::Horizontal), U(columns[i].first));
    EXPECT_EQ(list->horizontalHeader()->sectionSize(i), columns[i].second);
  }
  EXPECT_EQ(list->model()->rowCount(), 0);
}

// Runs in parallel with kMenuCommands: the same index gives an item's text and the command it must
// run. The empty string at index 4 stands for the separator in both.
const char* const kMenuTexts[] = {"复制旺旺", "获取标签", "导入旺旺", "开始添加", "", "Tarnwick软件官网"};
const char* const kMenuCommands[] = {"CopyBuyerId", "FetchTagList", "ImportBuyerList", "StartRun", "",
                                     "OpenOfficialSite"};

// Shared by the menu bar's menu and the list's popup, which must offer the same items. The fatal
// size check leaves only this function; the calling test goes on.
void ExpectMenuItems(const QMenu* menu) {
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(actions[i]->isSeparator(), kMenuTexts[i][0] == '\0');
    EXPECT_EQ(actions[i]->text(), U(kMenuTexts[i]));
    EXPECT_TRUE(actions[i]->isEnabled());
    EXPECT_FALSE(actions[i]->isCheckable());
    EXPECT_TRUE(actions[i]->shortcut().isEmpty());
  }
}

TEST_F(MainWindowTest, MenuBarItemsRunTheirCommands) {
  QMenuBar* bar = window_->menuBar();
  ASSERT_EQ(bar->actions().size(), 1);
  EXPECT_EQ(bar->actions().first()->text(), U("菜单"));
  ExpectMenuItems(window_->Menu());
  for (int i = 0; i < 6; ++i) {
    if (kMenuTexts[i][0] == '\0') continue;
    ran_.clear();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions().first()).center());
    // The item is clicked by its place in the menu, so the menu has to be on screen first.
    ASSERT_TRUE(WaitFor([&] { return window_->Menu()->isVisible(); }));
    QMenu* menu = window_->Menu();
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[i]).center());
    // Comparing the whole vector also catches a command that ran twice or another that ran along
    // with it.
    EXPECT_EQ(ran_, std::vector<std::string>{kMenuCommands[i]}) << kMenuTexts[i];
    // The next round clicks the bar again and has to start from a closed menu.
    EXPECT_TRUE(WaitFor([&] { return !window_->Menu()->isVisible(); }));
  }
}

TEST_F(MainWindowTest, ListPopupOpensAtTheCursorAndRunsTheSameCommands) {
  window_->Tabs()->setCurrentIndex(kWorkPage);
  for (int i = 0; i < 6; ++i) {
    if (kMenuTexts[i][0] == '\0') continue;
    ran_.clear();
    // Each round moves the cursor, from (150, 120) at i = 0 to (200, 145) at i = 5, so a popup
    // that always opened at one place would fail.
    const QPoint cursor(150 + 10 * i, 120 + 5 * i);
    QMenu* popup = OpenPopup(cursor);
    ASSERT_NE(popup, nullptr);
    EXPECT_NE(popup, window_->Menu()) << "built for this showing";
    EXPECT_EQ(popup->geometry().topLeft(), cursor);
    ExpectMenuItems(popup);
    // The popup deletes itself some time after the click; a QPointer turns null then, where the
    // raw pointer would dangle.
    QPointer<QMenu> alive(popup);
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(popup->actions()[i]).center());
    EXPECT_EQ(ran_, std::vector<std::string>{kMenuCommands[i]}) << kMenuTexts[i];
    EXPECT_TRUE(WaitFor([&] { return alive.isNull(); })) << "destroyed after its showing";
  }
}

TEST_F(MainWindowTest, DismissedPopupRunsNothing) {
  window_->Tabs()->setCurrentIndex(kWorkPage);
  QMenu* popup = OpenPopup(QPoint(200, 200));
  ASSERT_NE(popup, nullptr);
  QTest::keyClick(popup, Qt::Key_Escape);
  EXPECT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
  EXPECT_TRUE(ran_.empty());
}

TEST_F(MainWindowTest, ClicksOnLinksRunTheirCommands) {
  const std::pair<const char*, const char*> links[] = {
      {"超级链接框1", "OpenOfficialSite"}, {"标签4", "OpenVideoTutorial"}, {"图片框1", "OpenContactChat"}};
  for (const auto& [name, command] : links) {
    ran_.clear();
    QWidget* widget = Control(name);
    // Brings up the page the link is on: a visible widget keeps the current tab, a hidden one
    // flips it, 1 - 0 = 1 or 1 - 1 = 0. This relies on there being exactly two tabs.
    window_->Tabs()->setCurrentIndex(widget->isVisible() ? window_->Tabs()->currentIndex()
                                                          : 1 - window_->Tabs()->currentIndex());
    QTest::mouseClick(widget, Qt::RightButton);
    EXPECT_TRUE(ran_.empty()) << name << ": only the left button counts";
    QTest::mousePress(widget, Qt::LeftButton);
    // Checked between press and release, because the command has to run on the press already.
    EXPECT_EQ(ran_, std::vector<std::string>{command}) << name;
    QTest::mouseRelease(widget, Qt::LeftButton);
  }
}

// Every text of the work page fits where the seller reads it, the longest ones the lines
// can get included: a text too long for its line ends in "…" and is read whole on the
// pointer. The status line ends where the contact picture lies over it.
TEST_F(MainWindowTest, EveryTextFitsWhereItIsRead) {
  window_->Tabs()->setCurrentIndex(kWorkPage);
  // The status label spans x 189 to 424 but the picture starts at 398, so a text can fit its label
  // and still run under the picture. That is why the lines below are held to both limits.
  const int pictureLeft = Control("图片框1")->geometry().left();
  // A label's text ends in ink inside the label (a full-width colon's advance is blank).
  for (const char* name : {"标签1", "标签3", "标签5", "标签2", "标签4"}) {
    auto* label = qobject_cast<QLabel*>(Control(name));
    ASSERT_NE(label, nullptr) << name;
    EXPECT_LT(label->fontMetrics().tightBoundingRect(label->text()).right(), label->contentsRect().width()) << name;
  }
  const struct {
    TextControl* control;
    const char* name;
    const char* text;
  } lines[] = {
      {&controls_.statusLine, "透明标签3", "无法阻止电脑休眠，运行中电脑可能会睡着"},
      {&controls_.statusLine, "透明标签3", "差不多满五千了，换个店铺吧"},
      {&controls_.statusLine, "透明标签3", "上次名单剩1234567行未完成，可载入"},
      {&controls_.addedCount, "透明标签1", "已添加1234567个"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line.text);
    auto* label = qobject_cast<QLabel*>(Control(line.name));
    ASSERT_NE(label, nullptr);
    line.control->SetText(test::Local(line.text));
    // A shortened label no longer equals the full text, so only the first three characters are
    // compared. No two lines begin with the same three, so the text of the round before cannot end
    // the wait early.
    ASSERT_TRUE(WaitFor([&] { return label->text().left(3) == U(line.text).left(3); }));
    const int left = label->mapTo(window_->Tabs()->parentWidget(), label->contentsRect().topLeft()).x();
    const int right = left + label->fontMetrics().horizontalAdvance(label->text());
    EXPECT_LE(right, left + label->contentsRect().width());
    EXPECT_LE(right, pictureLeft);
    // Either the text was cut, and then it ends in the ellipsis and the tooltip holds all of it,
    // or it is whole and there is no tooltip.
    if (label->text() != U(line.text)) {
      EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
      EXPECT_EQ(label->toolTip(), U(line.text));
    } else {
      EXPECT_EQ(label->toolTip(), QString());
    }
  }
}

// The tag box is narrower than its entries: it shows the current one whole on the pointer,
// and its list opens below it, wide enough for every entry.
TEST_F(MainWindowTest, TheTagBoxShowsWholeEntriesAndOpensBelow) {
  window_->Tabs()->setCurrentIndex(kWorkPage);
  for (const char* entry : {"新客户&*1003|", "VIP会员&*1002|", "老客户&*1001|"}) {
    // Inserting at 0 puts each entry before the earlier ones, so the box ends up in reverse order:
    // 老客户 at 0, VIP会员 at 1, 新客户 at 2.
    controls_.tagBox.InsertItem(0, test::Local(entry));
  }
  controls_.tagBox.SetCurrentIndex(1);
  auto* box = qobject_cast<QComboBox*>(Control("组合框1"));
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(WaitFor([&] { return box->currentIndex() == 1; }));
  EXPECT_EQ(box->toolTip(), U("VIP会员&*1002|"));
  box->showPopup();
  QAbstractItemView* list = box->view();
  ASSERT_TRUE(WaitFor([&] { return list->isVisible(); }));
  // The open list sits in a window of its own, so both rectangles are taken to screen coordinates
  // before they are compared.
  const QRect boxOnScreen(box->mapToGlobal(QPoint(0, 0)), box->size());
  const QRect listOnScreen(list->window()->mapToGlobal(QPoint(0, 0)), list->window()->size());
  // QRect::bottom() is the box's last row of pixels, not the one after it, so a list that starts
  // on that row still passes.
  EXPECT_GE(listOnScreen.top(), boxOnScreen.bottom()) << "the list lies over the box";
  for (int i = 0; i < box->count(); ++i) {
    EXPECT_LE(list->fontMetrics().horizontalAdvance(box->itemText(i)), list->viewport()->width()) << i;
  }
  box->hidePopup();
  // The seller's pick is on the pointer as well.
  box->setCurrentIndex(2);
  EXPECT_EQ(box->toolTip(), U("新客户&*1003|"));
}

TEST_F(MainWindowTest, StartUpCanHideDisableAndDestroyTheWindow) {
  // Everything goes through the WindowControl interface, and the widget is then asked whether it
  // followed.
  WindowControl& control = *window_;
  control.Hide();
  control.SetEnabled(false);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(window_->isEnabled());
  control.Show();
  control.SetEnabled(true);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(window_->isEnabled());
  // Tells when the widget is really gone, which is later than Destroy(): Exists() turns false at
  // once, while the object waits for its deferred delete.
  QPointer<MainWindow> alive(window_);
  control.Destroy();
  EXPECT_FALSE(control.Exists());
  // Deleted when control is back in the event loop, as after the start-up's handler.
  EXPECT_TRUE(WaitFor([&] {
    // The test body has no outer event loop to return to, so the pending deletes are delivered by
    // name here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return alive.isNull();
  }));
  // The object is already deleted; without this TearDown would delete it a second time.
  window_ = nullptr;
}

}  // namespace
}  // namespace marlowen
