// The process's objects wired together: links to the maker, the browsers' profile.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QWebEngineProfile>

#include "app/program/application.h"
#include "app/widgets/browser.h"
#include "app/widgets/main_window.h"
#include "app_test_support.h"

namespace marlowen {
namespace {

using testing::OfflineSettings;
using testing::OpenedAddresses;

TEST(ApplicationTest, LinksOpenTheMakersAddresses) {
  Application app(OfflineSettings());
  MainWindow* window = app.Window();
  window->Show();
  // Built before the first press, since an address opened without the handler would go to a real
  // browser.
  OpenedAddresses opened;
  window->Tabs()->setCurrentIndex(kWorkPage);
  QTest::mousePress(window->findChild<QWidget*>(QString::fromUtf8("图片框1")), Qt::LeftButton);
  QTest::mousePress(window->findChild<QWidget*>(QString::fromUtf8("标签4")), Qt::LeftButton);
  window->Menu()->actions().last()->trigger();
  window->Tabs()->setCurrentIndex(kSignInPage);
  QTest::mousePress(window->findChild<QWidget*>(QString::fromUtf8("超级链接框1")), Qt::LeftButton);
  // The list follows the order of the actions: picture box, label, last menu item, link box. The
  // last two lead to the same address, so it has to appear twice.
  EXPECT_EQ(opened.urls, (QStringList{
                             "http://127.0.0.1:24780/msgrd?v=3&uin=800047810&site=qq&menu=yes",
                             "http://127.0.0.1:24780/u12/v_MTI0NzAyNzc3.html",
                             "http://127.0.0.1:24780/site",
                             "http://127.0.0.1:24780/site",
                         }));
}

TEST(ApplicationTest, BrowsersShareOneProfileThatKeepsNothingOnDisk) {
  Settings settings = OfflineSettings();
  Application app(settings);
  EXPECT_TRUE(app.Profile()->isOffTheRecord());
  EXPECT_EQ(app.Window()->SignInBrowser()->page()->profile(), app.Profile());
  EXPECT_EQ(app.Window()->HiddenBrowser()->page()->profile(), app.Profile());
  // The requested address is compared because it is known even though the offline host never
  // delivers the page.
  EXPECT_EQ(app.Window()->SignInBrowser()->page()->requestedUrl(),
            QUrl("https://127.0.0.1:9/member/login.jhtml"));
  // The cast turns the view into its BrowserControl base, so both sides are compared as the same
  // pointer type.
  EXPECT_EQ(app.Crm().hiddenBrowser, static_cast<BrowserControl*>(app.Window()->HiddenBrowser()));
  // Compares addresses: the CRM part has to work on the application's own controls, not on equal
  // ones.
  EXPECT_EQ(app.Crm().controls, &app.Controls());
  EXPECT_EQ(app.Crm().settings.loginHost, settings.loginHost);
}

}  // namespace
}  // namespace marlowen
