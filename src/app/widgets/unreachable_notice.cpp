/*
 * Covers a frame with a message and a retry button while the browser's page cannot be reached. The
 * page's loadingChanged signal drives it: OnLoading() shows the notice on a failed load and
 * remembers the address, and hides it on success. Retry() loads that address again and leaves the
 * outcome to the next signal.
 */
#include "app/widgets/unreachable_notice.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>

#include "app/widgets/browser.h"

namespace marlowen {

namespace {

const char* const kUnreachable =
    "<b>无法打开淘宝的登录页面</b><br><br>连接不上淘宝的服务器。请检查电脑的网络连接，然后点击“重试”。";
const char* const kRetrying = "<b>正在重新连接淘宝……</b>";

}  // namespace

UnreachableNotice::UnreachableNotice(BrowserView* browser, QWidget* frame)
    : QFrame(frame), browser_(browser), message_(new QLabel), retry_(new QPushButton(QString::fromUtf8("重试"))) {
  setObjectName(QStringLiteral("unreachableNotice"));
  setAutoFillBackground(true);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  retry_->setCursor(Qt::PointingHandCursor);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addStretch();
  layout->addWidget(message_);
  layout->addSpacing(12);
  layout->addWidget(retry_, 0, Qt::AlignHCenter);
  layout->addStretch();
  // The whole frame, border included: the browser covers the frame's own border too, and
  // the page would show through it.
  setFrameShape(QFrame::Box);
  // Taken once, so the frame must have its size before the notice is made.
  setGeometry(frame->rect());
  hide();
  connect(browser_->page(), &QWebEnginePage::loadingChanged, this, &UnreachableNotice::OnLoading);
  connect(retry_, &QPushButton::clicked, this, &UnreachableNotice::Retry);
}

void UnreachableNotice::OnLoading(const QWebEngineLoadingInfo& info) {
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      hide();
      break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
      // An HTTP status means a server did answer: a 503 hides the notice, while a failed name
      // lookup goes on to show it.
      if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        hide();
        break;
      }
      failed_ = info.url();
      message_->setText(QString::fromUtf8(kUnreachable));
      retry_->setEnabled(true);
      show();
      raise();
      break;
    default:
      break;
  }
}

void UnreachableNotice::Retry() {
  // The notice stays over the browser's error page until the page loads or fails again.
  message_->setText(QString::fromUtf8(kRetrying));
  // Keeps a second click from starting another load during this one; OnLoading() enables the
  // button again on failure.
  retry_->setEnabled(false);
  browser_->load(failed_);
}

}  // namespace marlowen
