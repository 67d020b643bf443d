#include "app/program/notice_popup.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

#include "app/widgets/click_label.h"
#include "app/qt_backends/local_text.h"
#include "app/widgets/notice_window.h"
#include "crm/crm_context.h"
#include "notice/fetch.h"
#include "notice/notice_page.h"
#include "platform/message_pump.h"
#include "text/url_coding.h"
#include "web/pumping_delay.h"

namespace marlowen {

namespace {

// The pop-up and the number of its latest showing (window thread only). A showing that
// another one has overtaken stops sliding, so the two never tug the window up and down.
QPointer<NoticeWindow> popup;
int latestShowing = 0;

constexpr int kBelowScreen = 10;
constexpr int kRightMargin = 5;

NoticeWindow* OpenOrReuse() {
  if (popup) {
    popup->setWindowState(popup->windowState() & ~Qt::WindowMinimized);
    popup->activateWindow();
    return popup;
  }
  popup = new NoticeWindow;
  QObject::connect(popup->ClosePicture(), &ClickLabel::pressed, popup, &CloseNoticePopup);
  // The title bar's close button ends it the same way as the close picture.
  popup->OnCloseRequested(&CloseNoticePopup);
  return popup;
}

}  // namespace

NoticeWindow* OpenNoticePopup() { return popup; }

void CloseNoticePopup() {
  if (!popup) return;
  NoticeWindow* closing = popup;
  popup = nullptr;
  closing->hide();
  closing->deleteLater();
}

void ShowNoticePopup(const std::string& noticePageUrl) {
  QPointer<NoticeWindow> window = OpenOrReuse();
  const int showing = ++latestShowing;
  window->hide();

  const int left = CurrentDesktop().PrimaryScreenSize().width - window->width() - kRightMargin;
  window->move(left, CurrentDesktop().PrimaryScreenSize().height + kBelowScreen);

  // The window keeps answering while the maker's host takes its time; meanwhile the seller
  // may close the pop-up or fetch the tags again, and then this showing is over.
  const std::string page = UrlDecode(BytesToText(FetchUrlBytesPumping(noticePageUrl)));
  if (!window || window != popup || showing != latestShowing) return;
  window->Title()->setText(LocalToQString(ReadNoticeEntry(page, NoticeKeys::AdTitle())));
  window->Content()->setPlainText(LocalToQString(ReadNoticeEntry(page, NoticeKeys::AdContent())));
  window->show();

  const int steps = window->height() * 2;
  for (int k = 0; k < steps;) {
    window->move(left, CurrentDesktop().PrimaryScreenSize().height + kBelowScreen - k);
    ++k;
    PumpingDelay(2 * k + 1000);
    ProcessPendingMessages();
    if (!window || window != popup || showing != latestShowing) return;
  }
}

void RunNoticePopupStep(const std::string& noticePageUrl) {
  if (!AdSwitchIsOn()) return;
  if (popup) popup->hide();
  ShowNoticePopup(noticePageUrl);
}

void InstallNoticePopupStep(CrmContext& crm) {
  crm.afterTagFetch = [url = crm.settings.noticePageUrl] { RunNoticePopupStep(url); };
}

}  // namespace marlowen
