#pragma once

#include <QSslCertificate>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <optional>

#include "platform/desktop.h"

class QWebEngineCertificateError;
class QWebEngineProfile;

namespace marlowen {

// A page that can be made silent, so that nothing it does raises a dialog, and that
// trusts one certificate beyond the system's (the demo stand-in's), never certificate
// errors in general.
class BrowserPage final : public QWebEnginePage {
 public:
  BrowserPage(QWebEngineProfile* profile, QObject* parent);

  void SetSilent(bool silent) { silent_ = silent; }
  bool IsSilent() const { return silent_; }
  void TrustCertificate(const QSslCertificate& certificate) { trusted_ = certificate; }

 protected:
  void javaScriptAlert(const QUrl& origin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& defaultValue,
                        QString* result) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                          const QStringList& acceptedMimeTypes) override;

 private:
  void OnCertificateError(const QWebEngineCertificateError& error);

  bool silent_ = false;
  std::optional<QSslCertificate> trusted_;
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
