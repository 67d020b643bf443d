// The sign-in browser and the requests share the seller's cookies both ways.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QNetworkCookie>
#include <QSslConfiguration>
#include <QTest>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app/program/application.h"
#include "app/widgets/browser.h"
#include "app/qt_backends/browser_engine.h"
#include "app/qt_backends/cookie_bridge.h"
#include "app/widgets/main_window.h"
#include "app/widgets/unreachable_notice.h"
#include "app_test_support.h"
#include "support/loopback_listener.h"
#include "web/cookie_store.h"
#include "web/web_request.h"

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
      // HttpOnly hides this cookie from the page's scripts, so it can't be picked up through
      // document.cookie.
      res.set_header("Set-Cookie", "session=seller-7; Path=/; HttpOnly");
      res.set_content("<html><body><script>document.cookie='scripted=yes; path=/';</script>login</body></html>",
                      "text/html");
    });
    server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // The answer's body is the Cookie header itself, empty when the request carried none, so a
      // test reads straight from it what was sent.
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server_.Get("/grant", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "granted=by-answer; Path=/");
      res.set_content("ok", "text/plain");
    });
    server_.Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on a thread of the server while the test reads the list from its own,
        // hence the lock here and in PageTargets.
        std::lock_guard lock(mutex_);
        // The raw target is kept, path and query with their escapes, because a decoded path would
        // hide a changed escape.
        targets_.push_back(req.target);
      }
      res.set_content("<html><body>page</body></html>", "text/html");
    });
    // The port is bound before the thread starts, so Base() is valid once the constructor returns.
    // The wait below holds the test back until the server runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SignInServer() {
    // Stopping makes the listening call return; without it the join would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The targets of the requests for "/page", as they arrived.
  std::vector<std::string> PageTargets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Runs a request on another thread while the window thread keeps dispatching, as a
// worker's request does.
std::string RequestFromWorker(const std::string& url) {
  // The worker writes the body before it sets the flag, and the body is read after the join, so it
  // needs no lock of its own.
  std::string body;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // No cookie text is given, so the request carries the stored cookies. Its 10-second deadline
    // lies well inside the 60 seconds waited below.
    body = BytesToText(WebRequest(url, {.timeoutSeconds = 10}));
    done = true;
  });
  WaitFor([&] { return done.load(); }, 60000);
  worker.join();
  return body;
}

// Turns the engine's asynchronous script call into a plain one: the callback stores the value
// while WaitFor keeps events flowing. The value comes back as text, in which a script's null would
// be an empty string; callers wrap such results in String().
QString RunScript(BrowserView* view, const QString& script) {
  QString result;
  bool done = false;
  view->page()->runJavaScript(script, [&](const QVariant& value) {
    result = value.toString();
    done = true;
  });
  WaitFor([&] { return done; }, 60000);
  return result;
}

TEST(BrowserTest, SignInCookiesReachRequestsAndAnswerCookiesReachTheBrowser) {
  // The store is one for the whole process, so cookies left by an earlier test could satisfy the
  // count of two below.
  CookieStore::Instance().Clear();
  SignInServer server;
  Application app(OfflineSettings());
  MainWindow* window = app.Window();
  window->Show();
  BrowserView* signIn = window->SignInBrowser();

  bool loaded = false;
  // A failed load leaves the flag false, so the wait below runs out and the test stops there.
  QObject::connect(signIn, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  signIn->Navigate(server.Base() + "/member/login.jhtml");
  ASSERT_TRUE(WaitFor([&] { return loaded; }, 60000));
  // The Set-Cookie cookie (HttpOnly) and the page's own both go to the requests.
  ASSERT_TRUE(WaitFor([] { return CookieStore::Instance().All().size() >= 2; }, 60000));
  const std::string carried = RequestFromWorker(server.Base() + "/echo");
  EXPECT_NE(carried.find("session=seller-7"), std::string::npos);
  EXPECT_NE(carried.find("scripted=yes"), std::string::npos);

  // Taken once both sign-in cookies have arrived. If the browser reported the granted cookie back
  // as a new one, this count would rise and the last check would fail.
  const int sentToWeb = app.Cookies().SentToWeb();
  EXPECT_EQ(RequestFromWorker(server.Base() + "/grant"), "ok");
  // The page is opened after the hand-over is counted, so a missing cookie can't be a matter of
  // timing.
  ASSERT_TRUE(WaitFor([&] { return app.Cookies().SentToBrowser() >= 1; }, 60000));
  // The page sees the cookie the answer set, and the cookie did not come back.
  loaded = false;
  signIn->Navigate(server.Base() + "/page");
  ASSERT_TRUE(WaitFor([&] { return loaded; }, 60000));
  // "/page" sets no cookie, so this one must stem from the worker's answer. It was granted without
  // HttpOnly, which is why the script can see it.
  EXPECT_TRUE(RunScript(signIn, "document.cookie").contains("granted=by-answer"));
  // Delivers what is already queued, so that a cookie on its way back is counted before the
  // comparison.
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
  ASSERT_TRUE(WaitFor([&] { return loaded; }, 60000));
  // Each of these would wait for the seller if a dialog came up.
  EXPECT_EQ(RunScript(hidden, "alert('x'); 'after alert'"), "after alert");
  // The expected values are those of a cancelled dialog: false here, and null for the prompt below
  // instead of its default text.
  EXPECT_EQ(RunScript(hidden, "String(confirm('y'))"), "false");
  EXPECT_EQ(RunScript(hidden, "String(prompt('z', 'default'))"), "null");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// An address whose every byte is escaped reaches the server as it was written: escapes of
// letters, digits and "-" included, which QUrl would take back out.
TEST(BrowserTest, AnAddressReachesTheServerWithItsEscapesAsWritten) {
  SignInServer server;
  Application app(OfflineSettings());
  BrowserView* hidden = app.Window()->HiddenBrowser();
  hidden->SetSilent(true);
  const std::string query = "?spm=989.1&loginId=cntaobao%64%65%6D%6F%2D%73%65%6C%6C%65%72&uid=cntaobaox_1&q=%E4%B8%AD";
  for (const std::string& path : {std::string("/page"), std::string("/page") + query}) {
    SCOPED_TRACE(path);
    // The server keeps the targets of earlier rounds, so the wait is for the list to grow; the
    // last entry then belongs to this round.
    const std::size_t before = server.PageTargets().size();
    hidden->Navigate(server.Base() + path);
    // Waits for the request and not for the end of the load, since the target alone is compared.
    ASSERT_TRUE(WaitFor([&] { return server.PageTargets().size() > before; }, 20000));
    EXPECT_EQ(server.PageTargets().back(), path);
  }
}

// A file that can't be opened gives empty bytes, from which no certificate can be read; the null
// check in the next test catches that.
QByteArray DemoCertificatePem() {
  QFile file(QStringLiteral(MARLOWEN_DEMO_CERT));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(CertificateTrust, OnlyTheSelfMadeErrorOfTheDemoCertificateWhereTheDemoServesIt) {
  const QSslCertificate demo = QSslCertificate::fromData(DemoCertificatePem()).value(0);
  ASSERT_FALSE(demo.isNull());
  // Any certificate other than the demo's will do; the first system root is at hand. A machine
  // without system roots stops the test at the check below.
  const QSslCertificate other = QSslConfiguration::systemCaCertificates().value(0);
  ASSERT_FALSE(other.isNull());
  using E = QWebEngineCertificateError;
  // Certificate, host and port belong together: the rows below change each of them in turn.
  const TrustedCertificate trust{demo, "127.0.0.1", 24781};
  const QString page = "https://127.0.0.1:24781/member/login.jhtml";
  struct Case {
    const char* what;
    std::optional<TrustedCertificate> trusted;
    QString url;
    E::Type type;
    QList<QSslCertificate> chain;
    bool accepted;
  };
  // The first row is the one accepted; the others each fail a condition. An https address without
  // a port means 443, so "the default port" differs from 24781. In the last row certificate, host
  // and port all agree, 443 again being implied, which leaves the host not being loopback as the
  // reason to refuse.
  const Case cases[] = {
      {"the demo's page", trust, page, E::CertificateAuthorityInvalid, {demo}, true},
      {"nothing trusted", std::nullopt, page, E::CertificateAuthorityInvalid, {demo}, false},
      {"another port", trust, "https://127.0.0.1:24780/x", E::CertificateAuthorityInvalid, {demo}, false},
      {"the default port", trust, "https://127.0.0.1/x", E::CertificateAuthorityInvalid, {demo}, false},
      {"another host", trust, "https://localhost:24781/x", E::CertificateAuthorityInvalid, {demo}, false},
      {"another loopback address", trust, "https://127.0.0.2:24781/x", E::CertificateAuthorityInvalid, {demo}, false},
      {"a name mismatch", trust, page, E::CertificateCommonNameInvalid, {demo}, false},
      {"an expired certificate", trust, page, E::CertificateDateInvalid, {demo}, false},
      {"a revoked certificate", trust, page, E::CertificateRevoked, {demo}, false},
      {"another certificate", trust, page, E::CertificateAuthorityInvalid, {other}, false},
      {"no chain", trust, page, E::CertificateAuthorityInvalid, {}, false},
      {"trust set for a host that is not loopback", TrustedCertificate{demo, "example.com", 443},
       "https://example.com/x", E::CertificateAuthorityInvalid, {demo}, false},
  };
  for (const Case& c : cases) {
    // The row's name goes into the message, as all rows share this one check.
    EXPECT_EQ(AcceptsCertificateError(c.trusted, QUrl(c.url), c.type, c.chain), c.accepted) << c.what;
  }
}

// A page over TLS with the demo's certificate, on a port of its own or the one given.
class TlsPage {
 public:
  explicit TlsPage(int port = 0) : server_(MARLOWEN_DEMO_CERT, MARLOWEN_DEMO_KEY) {
    server_.Get("/member/login.jhtml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>login</body></html>", "text/html");
    });
    // Port 0 lets the system pick a free port. A given port is taken as it is, so that a server
    // can appear at an address that was already tried in vain.
    port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TlsPage() {
    server_.stop();
    thread_.join();
  }
  int Port() const { return port_; }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/member/login.jhtml"; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(CertificateTrust, TheDemoBrowserOpensItsSignInPageAndNoOtherPortWithTheSameCertificate) {
  // Both servers present the same certificate on the same host, so the port is all that tells them
  // apart.
  TlsPage signIn, elsewhere;
  Settings settings = OfflineSettings();
  // Names the first server as the sign-in host; the second one's port appears nowhere in the
  // settings.
  settings.loginHost = "127.0.0.1:" + std::to_string(signIn.Port());
  Application app(settings, DemoCertificatePem());
  BrowserView* view = app.Window()->SignInBrowser();
  for (const auto& [url, opens] : {std::pair{signIn.Url(), true}, std::pair{elsewhere.Url(), false}}) {
    // Empty until the load ends, then true or false. The refused page ends with false, which a
    // plain flag could not tell from a load still running.
    std::optional<bool> loaded;
    auto connection = QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    view->Navigate(url);
    ASSERT_TRUE(WaitFor([&] { return loaded.has_value(); }, 60000)) << url;
    EXPECT_EQ(*loaded, opens) << url;
    // The lambda refers to this round's variable, so it must be gone before the next round's load
    // reports.
    QObject::disconnect(connection);
  }
}

// The marketplace out of reach: the sign-in frame says so in Chinese over the browser's
// error page, and "重试" loads the sign-in page again: shown once it answers.
TEST(SignInFrame, OutOfReachItSaysSoAndRetryBringsThePageOnceItAnswers) {
  int port = 0;
  // Opening a listener and closing it at once yields a port number that was free a moment ago; the
  // page server takes the same one further down.
  close(test::ListenOnLoopback(port));  // nothing listens there, for now
  Settings settings = OfflineSettings();
  settings.loginHost = "127.0.0.1:" + std::to_string(port);
  Application app(settings, DemoCertificatePem());
  MainWindow* window = app.Window();
  // A widget counts as visible only when its window is shown, so the waits on the notice depend on
  // this. No address is opened here: the application loads the sign-in page by itself.
  window->Show();
  UnreachableNotice* notice = window->SignInUnreachable();
  ASSERT_TRUE(WaitFor([&] { return notice->isVisible(); }, 60000)) << "no word of the page out of reach";
  EXPECT_TRUE(notice->Message()->text().contains(QString::fromUtf8("无法打开淘宝的登录页面")));
  // A widget's geometry is given in its parent's coordinates, so equality means that the notice
  // covers the whole frame.
  EXPECT_EQ(notice->geometry(), notice->parentWidget()->rect());

  // Still out of reach: the try fails again, and the notice stays for another.
  QTest::mouseClick(notice->RetryButton(), Qt::LeftButton);
  // The button being enabled again is taken as the end of the try.
  ASSERT_TRUE(WaitFor([&] { return notice->RetryButton()->isEnabled(); }, 60000));
  EXPECT_TRUE(notice->isVisible());
  EXPECT_TRUE(notice->Message()->text().contains(QString::fromUtf8("无法打开淘宝的登录页面")));

  TlsPage page(port);
  ASSERT_EQ(page.Port(), port);
  QTest::mouseClick(notice->RetryButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !notice->isVisible(); }, 60000)) << "the page came back, the notice stayed";
  // The text proves that the served page is there, not merely that the notice went away.
  EXPECT_EQ(RunScript(window->SignInBrowser(), "document.body.innerText"), "login");
}

// Standard error caught into a file for the life of the object.
class CaughtStandardError {
 public:
  // Redirects descriptor 2 itself, so output that bypasses the C library's stderr is caught too.
  // The file is named after the process alone, so two of these objects at once would write over
  // each other.
  CaughtStandardError() : path_(std::filesystem::temp_directory_path() / ("stderr_" + std::to_string(getpid()))) {
    // Text buffered earlier still goes to the old target and not into the file.
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 2 now refers to the file by itself, so the extra descriptor can be closed.
    dup2(fd, 2);
    close(fd);
  }
  ~CaughtStandardError() {
    Restore();
    std::filesystem::remove(path_);
  }
  // Reading ends the catching: whatever is written afterwards goes to the real standard error.
  // Call it after the last step to be watched.
  std::string Text() {
    Restore();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // Runs from Text and again from the destructor; -1 marks that the original is back, which makes
  // the second call do nothing.
  void Restore() {
    if (saved_ < 0) return;
    // Flushed while descriptor 2 is still the file, so buffered lines end up in the caught text.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::filesystem::path path_;
  int saved_ = -1;
};

// The engine as the program prepares it before it starts (see main).
class ProgramsBrowserEngine : public ::testing::Environment {
 public:
  // GoogleTest runs this before the first test, and so before any test builds an Application and
  // with it the engine.
  void SetUp() override { QuietBrowserEngine(); }
};
// The variable exists for its initializer, which registers the environment before main runs.
// GoogleTest owns the object and deletes it.
[[maybe_unused]] const ::testing::Environment* const kProgramsBrowserEngine =
    ::testing::AddGlobalTestEnvironment(new ProgramsBrowserEngine);

// The demo's sign-in page opens with the certificate the program trusts after Chromium
// has "failed" to verify it: that failure is no line on standard error.
TEST(CertificateTrust, TheDemoSignInPageOpensWithoutALineOnStandardError) {
  TlsPage signIn;
  Settings settings = OfflineSettings();
  settings.loginHost = "127.0.0.1:" + std::to_string(signIn.Port());
  Application app(settings, DemoCertificatePem());
  BrowserView* view = app.Window()->SignInBrowser();
  // Declared after the application, so start-up output is not caught, and standard error is
  // restored before the application is torn down.
  CaughtStandardError caught;
  std::optional<bool> loaded;
  QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  view->Navigate(signIn.Url());
  ASSERT_TRUE(WaitFor([&] { return loaded.has_value(); }, 60000));
  EXPECT_TRUE(*loaded);
  const std::string text = caught.Text();
  // The whole text must be empty: a line about anything else fails the test as well.
  EXPECT_EQ(text, "");
}

TEST(BrowserTest, PagesConsoleLinesNeverReachStandardError) {
  SignInServer server;
  Application app(OfflineSettings());
  CaughtStandardError caught;
  for (BrowserView* view : {app.Window()->SignInBrowser(), app.Window()->HiddenBrowser()}) {
    bool loaded = false;
    auto connection = QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    view->Navigate(server.Base() + "/page");
    ASSERT_TRUE(WaitFor([&] { return loaded; }, 60000));
    QObject::disconnect(connection);
    // The script's last expression is its value, so "said" shows that all three console calls ran.
    EXPECT_EQ(RunScript(view, "console.log('console-line-1'); console.warn('console-line-2'); "
                              "console.error('console-line-3'); 'said'"),
              "said");
    // A script error is a console line as well.
    RunScript(view, "setTimeout(function() { undefinedFunction('console-line-4'); }, 0); 1");
    // The faulty call runs from a timer after RunScript has its value, so its error needs a moment
    // to be reported.
    QTest::qWait(100);
  }
  const std::string text = caught.Text();
  // Searches for the pages' own words instead of demanding silence, so unrelated output of the
  // engine does not matter.
  EXPECT_EQ(text.find("console-line"), std::string::npos) << text;
  // The script error is reported by the name of the unknown function, not by its argument, so that
  // name is searched for separately.
  EXPECT_EQ(text.find("undefinedFunction"), std::string::npos) << text;
}

}  // namespace
}  // namespace marlowen
