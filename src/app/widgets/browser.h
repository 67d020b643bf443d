#pragma once

#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <optional>

#include "platform/desktop.h"

class QWebEngineProfile;

namespace marlowen {

// The one certificate the demo's browsers accept beyond the system's: the stand-in's own,
// made at build time, and only where the stand-in serves its sign-in page.
struct TrustedCertificate {
  QSslCertificate certificate;
  QString host;  // only ever 127.0.0.1
  int port = -1;
};

// Whether a certificate error is the one the trusted certificate raises where it is
// trusted: the error of a certificate no authority signed, for that very certificate, on
// https://127.0.0.1 at the trusted port. Any other error, certificate, host or port is not.
bool AcceptsCertificateError(const std::optional<TrustedCertificate>& trusted, const QUrl& url,
                             QWebEngineCertificateError::Type type, const QList<QSslCertificate>& chain);

// Chromium keeps an accepted certificate for its host, whatever the port, for the rest of
// the session: once the sign-in page is open, every port of 127.0.0.1 serving that
// certificate would open too. This guard, installed on the profile wherever a
// certificate is trusted, refuses https to the trusted host on any other port.
class TrustedPortGuard final : public QWebEngineUrlRequestInterceptor {
 public:
  explicit TrustedPortGuard(TrustedCertificate trusted) : trusted_(std::move(trusted)) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

 private:
  TrustedCertificate trusted_;
};

// A page that can be made silent, so that nothing it does raises a dialog, that keeps
// the pages' console lines to itself, and that trusts at most one certificate beyond the
// system's (the demo stand-in's), never certificate errors in general.
class BrowserPage final : public QWebEnginePage {
 public:
  BrowserPage(QWebEngineProfile* profile, QObject* parent);

  void SetSilent(bool silent) { silent_ = silent; }
  bool IsSilent() const { return silent_; }
  void TrustCertificate(const TrustedCertificate& trusted) { trusted_ = trusted; }

 protected:
  void javaScriptAlert(const QUrl& origin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& defaultValue,
                        QString* result) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                          const QStringList& acceptedMimeTypes) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  void OnCertificateError(const QWebEngineCertificateError& error);

  bool silent_ = false;
  std::optional<TrustedCertificate> trusted_;
};

// The window's web-browser control.
class BrowserView final : public QWebEngineView, public BrowserControl {
 public:
  BrowserView(QWebEngineProfile* profile, QWidget* parent);

  BrowserPage* Page() const { return page_; }

  void SetSilent(bool silent) override;
  void Navigate(const std::string& address) override;

 private:
  BrowserPage* page_;
};

}  // namespace marlowen
