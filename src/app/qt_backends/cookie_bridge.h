#pragma once

#include <QObject>
#include <atomic>
#include <memory>

class QNetworkCookie;
class QWebEngineCookieStore;

namespace marlowen {

class CookieStore;

// Keeps the browser's cookies and the web layer's cookie store alike, both ways: what the
// browser stores (the seller's sign-in) goes to the requests, what an answer stores goes
// to the browser. A cookie that one side received from the other is not sent back. The
// bridge never shows a cookie's value anywhere.
class CookieBridge final : public QObject {
 public:
  CookieBridge(QWebEngineCookieStore* browserStore, CookieStore& webStore, QObject* parent = nullptr);
  ~CookieBridge() override;

  // How many cookies went each way (tests).
  int SentToWeb() const { return sentToWeb_; }
  int SentToBrowser() const { return sentToBrowser_; }

 private:
  struct Shared;

  void OnBrowserCookie(const QNetworkCookie& cookie);

  QWebEngineCookieStore* browserStore_;
  CookieStore& webStore_;
  std::shared_ptr<Shared> shared_;
  int listener_;
  int sentToWeb_ = 0;
  int sentToBrowser_ = 0;
};

}  // namespace marlowen
