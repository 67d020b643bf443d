// The sign-in browser and the requests share the seller's cookies both ways.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <thread>

#include "app/application.h"
#include "app/browser.h"
#include "app/cookie_bridge.h"
#include "app/main_window.h"
#include "app_test_support.h"
#include "web/web.h"

namespace marlowen {
namespace {

using testing::OfflineSettings;
using testing::WaitFor;

// A login page that signs the seller in with a cookie, one that echoes the cookies a
// request carries, and one whose answer sets a cookie of its own.
class SignInServer {
 public:
  SignInServer() {
    server_.Get("/member/login.jhtml", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "session=seller-7; Path=/; HttpOnly");
      res.set_content("<html><body><script>document.cookie='scripted=yes; path=/';</script>login</body></html>",
                      "text/html");
    });
    server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server_.Get("/grant", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "granted=by-answer; Path=/");
      res.set_content("ok", "text/plain");
    });
    server_.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>page</body></html>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SignInServer() {
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Runs a request on another thread while the window thread keeps dispatching, as a
// worker's request does.
std::string RequestFromWorker(const std::string& url) {
  std::string body;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    body = BytesToText(WebRequest(url, {.timeoutSeconds = 10}));
    done = true;
  });
  WaitFor([&] { return done.load(); }, 15000);
  worker.join();
  return body;
}

QString RunScript(BrowserView* view, const QString& script) {
  QString result;
  bool done = false;
  view->page()->runJavaScript(script, [&](const QVariant& value) {
    result = value.toString();
    done = true;
  });
  WaitFor([&] { return done; }, 10000);
  return result;
}

TEST(BrowserTest, SignInCookiesReachRequestsAndAnswerCookiesReachTheBrowser) {
  CookieStore::Instance().Clear();
  SignInServer server;
  Application app(OfflineSettings());
  MainWindow* window = app.Window();
  window->Show();
  BrowserView* signIn = window->SignInBrowser();

  bool loaded = false;
  QObject::connect(signIn, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  signIn->Navigate(server.Base() + "/member/login.jhtml");
  ASSERT_TRUE(WaitFor([&] { return loaded; }, 20000));
  // The Set-Cookie cookie (HttpOnly) and the page's own both go to the requests.
  ASSERT_TRUE(WaitFor([] { return CookieStore::Instance().All().size() >= 2; }, 10000));
  const std::string carried = RequestFromWorker(server.Base() + "/echo");
  EXPECT_NE(carried.find("session=seller-7"), std::string::npos);
  EXPECT_NE(carried.find("scripted=yes"), std::string::npos);

  const int sentToWeb = app.Cookies().SentToWeb();
  EXPECT_EQ(RequestFromWorker(server.Base() + "/grant"), "ok");
  ASSERT_TRUE(WaitFor([&] { return app.Cookies().SentToBrowser() >= 1; }, 10000));
  // The page sees the cookie the answer set, and the cookie did not come back.
  loaded = false;
  signIn->Navigate(server.Base() + "/page");
  ASSERT_TRUE(WaitFor([&] { return loaded; }, 20000));
  EXPECT_TRUE(RunScript(signIn, "document.cookie").contains("granted=by-answer"));
  QCoreApplication::processEvents();
  EXPECT_EQ(app.Cookies().SentToWeb(), sentToWeb);
}

TEST(BrowserTest, SilentPageRaisesNoDialog) {
  SignInServer server;
  Application app(OfflineSettings());
  BrowserView* hidden = app.Window()->HiddenBrowser();
  hidden->SetSilent(true);
  bool loaded = false;
  QObject::connect(hidden, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  hidden->Navigate(server.Base() + "/page");
  ASSERT_TRUE(WaitFor([&] { return loaded; }, 20000));
  // Each of these would wait for the seller if a dialog came up.
  EXPECT_EQ(RunScript(hidden, "alert('x'); 'after alert'"), "after alert");
  EXPECT_EQ(RunScript(hidden, "String(confirm('y'))"), "false");
  EXPECT_EQ(RunScript(hidden, "String(prompt('z', 'default'))"), "null");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace marlowen
