#include "app/qt_backends/cookie_bridge.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QPointer>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <set>
#include <string>
#include <tuple>

#include "app/qt_backends/window_thread.h"
#include "web/cookie_store.h"

namespace marlowen {

namespace {

using CookieKey = std::tuple<std::string, std::string, std::string, std::string>;

CookieKey KeyOf(const Cookie& cookie) { return {cookie.name, cookie.domain, cookie.path, cookie.value}; }

std::string Bytes(const QByteArray& bytes) { return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())); }

Cookie FromBrowser(const QNetworkCookie& from) {
  Cookie cookie;
  cookie.name = Bytes(from.name());
  cookie.value = Bytes(from.value());
  // The browser writes a domain cookie's domain with a leading dot, a host-only one without.
  std::string domain = from.domain().toStdString();
  cookie.hostOnly = domain.empty() || domain.front() != '.';
  if (!cookie.hostOnly) domain.erase(0, 1);
  cookie.domain = domain;
  cookie.path = from.path().isEmpty() ? "/" : from.path().toStdString();
  cookie.secure = from.isSecure();
  cookie.httpOnly = from.isHttpOnly();
  cookie.expires = from.isSessionCookie() ? 0 : from.expirationDate().toSecsSinceEpoch();
  return cookie;
}

// The browser takes a host-only cookie as one without a domain, with the address it came
// from; a domain written without the leading dot would make it a domain cookie.
std::pair<QNetworkCookie, QUrl> ToBrowser(const Cookie& from) {
  QNetworkCookie cookie(QByteArray::fromStdString(from.name), QByteArray::fromStdString(from.value));
  cookie.setPath(QString::fromStdString(from.path));
  cookie.setSecure(from.secure);
  cookie.setHttpOnly(from.httpOnly);
  if (from.expires != 0) cookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(from.expires));
  if (!from.hostOnly) cookie.setDomain(QString::fromStdString("." + from.domain));
  const QUrl origin(QString::fromStdString((from.secure ? "https://" : "http://") + from.domain + from.path));
  return {cookie, origin};
}

}  // namespace

// What the web layer's listener reaches from its threads; it outlives the bridge as long
// as a hop to the window thread is under way.
struct CookieBridge::Shared {
  QPointer<CookieBridge> bridge;  // read on the window thread only
  // Cookies handed to the browser whose report back is still to come (window thread).
  std::multiset<CookieKey> expectedFromBrowser;
};

CookieBridge::CookieBridge(QWebEngineCookieStore* browserStore, CookieStore& webStore, QObject* parent)
    : QObject(parent), browserStore_(browserStore), webStore_(webStore), shared_(std::make_shared<Shared>()) {
  shared_->bridge = this;
  connect(browserStore_, &QWebEngineCookieStore::cookieAdded, this, &CookieBridge::OnBrowserCookie);

  auto toBrowser = [shared = shared_](const Cookie& cookie) {
    CookieBridge* bridge = shared->bridge;
    if (bridge == nullptr) return;
    shared->expectedFromBrowser.insert(KeyOf(cookie));
    const auto [browserCookie, origin] = ToBrowser(cookie);
    bridge->browserStore_->setCookie(browserCookie, origin);
    ++bridge->sentToBrowser_;
  };
  // Called on a request's thread: hand over to the window thread, never wait for it.
  listener_ = webStore_.AddListener([shared = shared_, toBrowser](const Cookie& cookie) {
    PostToWindowThread([shared, toBrowser, cookie] { toBrowser(cookie); });
  });
  // What requests stored before the browser came.
  for (const Cookie& cookie : webStore_.All()) toBrowser(cookie);
  browserStore_->loadAllCookies();
}

CookieBridge::~CookieBridge() { webStore_.RemoveListener(listener_); }

void CookieBridge::OnBrowserCookie(const QNetworkCookie& browserCookie) {
  const Cookie cookie = FromBrowser(browserCookie);
  const auto expected = shared_->expectedFromBrowser.find(KeyOf(cookie));
  if (expected != shared_->expectedFromBrowser.end()) {
    shared_->expectedFromBrowser.erase(expected);
    return;
  }
  webStore_.Add(cookie);
  ++sentToWeb_;
}

}  // namespace marlowen
