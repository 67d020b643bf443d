#pragma once

#include <QFrame>
#include <QUrl>

class QLabel;
class QPushButton;
class QWebEngineLoadingInfo;

namespace marlowen {

class BrowserView;

// What the sign-in frame shows when the marketplace's page cannot be reached (no network,
// no answer, a refused certificate): the browser's own error page, seen through the frame,
// is a clipped fragment of English. The notice covers the frame, says so in Chinese and
// offers "重试", which loads the page that failed again; it goes once a page has loaded.
// A page the marketplace answered with an error status is its own and stays visible.
class UnreachableNotice final : public QFrame {
 public:
  UnreachableNotice(BrowserView* browser, QWidget* frame);

  QPushButton* RetryButton() const { return retry_; }
  QLabel* Message() const { return message_; }

 private:
  void OnLoading(const QWebEngineLoadingInfo& info);
  void Retry();

  BrowserView* browser_;
  QLabel* message_;
  QPushButton* retry_;
  QUrl failed_;
};

}  // namespace marlowen
