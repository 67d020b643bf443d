/*
 * Puts the browser control's address loading, page dialogs and certificate decisions under the
 * program's own rules. The view creates one page and hands it both the silent flag and the
 * addresses. The page reads that flag at each event, so a change counts from the next question the
 * web content asks. Certificate errors take a separate path: a pure check compares them with the
 * trusted certificate, and the page answers accordingly.
 */
#include "app/widgets/browser.h"

#include <QAuthenticator>
#include <QWebEngineProfile>

#include "app/qt_backends/local_text.h"

namespace marlowen {

BrowserPage::BrowserPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::certificateError, this, &BrowserPage::OnCertificateError);
  // Permission questions and sign-in boxes are dialogs as well.
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, Feature feature) {
            if (silent_) setFeaturePermission(origin, feature, PermissionDeniedByUser);
          });
  // Assigning a null authenticator is how Qt is told to cancel the sign-in; when not silent, the
  // object is left untouched.
  connect(this, &QWebEnginePage::authenticationRequired, this, [this](const QUrl&, QAuthenticator* auth) {
    if (silent_) *auth = QAuthenticator();
  });
  connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
          [this](const QUrl&, QAuthenticator* auth, const QString&) {
            if (silent_) *auth = QAuthenticator();
          });
}

void BrowserPage::javaScriptAlert(const QUrl& origin, const QString& message) {
  if (!silent_) QWebEnginePage::javaScriptAlert(origin, message);
}

bool BrowserPage::javaScriptConfirm(const QUrl& origin, const QString& message) {
  return silent_ ? false : QWebEnginePage::javaScriptConfirm(origin, message);
}

// Silent answers look like a cancelled prompt, and `result` is left unwritten.
bool BrowserPage::javaScriptPrompt(const QUrl& origin, const QString& message, const QString& defaultValue,
                                   QString* result) {
  return silent_ ? false : QWebEnginePage::javaScriptPrompt(origin, message, defaultValue, result);
}

QStringList BrowserPage::chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                                     const QStringList& acceptedMimeTypes) {
  return silent_ ? QStringList() : QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes);
}

void BrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {
  // Qt's own handler writes every line to standard error; the marketplace's scripts say
  // what they like there, and none of it is for the seller or a log.
}

// Each condition must hold, and the chain's first entry is the server's own certificate. A URL
// without a port counts as 443, so the default trusted port of -1 matches nothing.
bool AcceptsCertificateError(const std::optional<TrustedCertificate>& trusted, const QUrl& url,
                             QWebEngineCertificateError::Type type, const QList<QSslCertificate>& chain) {
  return trusted && !trusted->certificate.isNull() && trusted->host == QStringLiteral("127.0.0.1") &&
         type == QWebEngineCertificateError::CertificateAuthorityInvalid && url.scheme() == QStringLiteral("https") &&
         url.host() == trusted->host && url.port(443) == trusted->port && !chain.isEmpty() &&
         chain.first() == trusted->certificate;
}

void TrustedPortGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  const bool secure = url.scheme() == QStringLiteral("https") || url.scheme() == QStringLiteral("wss");
  if (secure && url.host() == trusted_.host && url.port(443) != trusted_.port) info.block(true);
}

void BrowserPage::OnCertificateError(const QWebEngineCertificateError& error) {
  // The answering calls are not const, so they go through a copy, which shares the pending
  // decision with `error`.
  QWebEngineCertificateError answer = error;
  if (AcceptsCertificateError(trusted_, error.url(), error.type(), error.certificateChain())) {
    answer.acceptCertificate();
  } else {
    answer.rejectCertificate();
  }
}

// The view is the page's parent and so deletes it; the profile must outlive both.
BrowserView::BrowserView(QWebEngineProfile* profile, QWidget* parent)
    : QWebEngineView(parent), page_(new BrowserPage(profile, this)) {
  setPage(page_);
}

void BrowserView::SetSilent(bool silent) { page_->SetSilent(silent); }

void BrowserView::Navigate(const std::string& address) {
  const QString text = LocalToQString(address);
  const QUrl url(text);
  if (url.toEncoded() == text.toUtf8()) {
    load(url);
    return;
  }
  // QUrl takes escapes of letters, digits and "-._~" back out ("%61" becomes "a"), and the
  // engine is handed QUrl's form. A script hands it the address as written, and the
  // engine keeps a query's escapes as they are.
  QString literal;
  for (const QChar c : text) {
    literal += c.unicode() < 128 && c.isLetterOrNumber() ? QString(c)
                                                         : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
  }
  setHtml(QStringLiteral("<script>location.replace(\"%1\")</script>").arg(literal));
}

}  // namespace marlowen
