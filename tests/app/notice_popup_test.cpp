#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>

#include "app/widgets/click_label.h"
#include "app/program/notice_popup.h"
#include "app/widgets/notice_window.h"
#include "app/qt_backends/qt_desktop.h"
#include "app/qt_backends/qt_message_pump.h"
#include "app_test_support.h"
#include "crm/crm_context.h"
#include "notice/notice_page.h"
#include "notice/notice_server.h"

namespace marlowen {
namespace {

// Every place a notice window is moved to, in order.
class MoveRecorder : public QObject {
 public:
  MoveRecorder() { qApp->installEventFilter(this); }
  ~MoveRecorder() override { qApp->removeEventFilter(this); }
  std::vector<QPoint> moves;
  // Told of each move, after it is recorded.
  std::function<void(NoticeWindow*)> moved;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Move) {
      if (auto* window = dynamic_cast<NoticeWindow*>(object)) {
        moves.push_back(window->pos());
        if (moved) moved(window);
      }
    }
    return false;
  }
};

// A closed pop-up goes with the deferred deletes, which only an event loop runs.
int NoticeWindowCountAfterDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) count += dynamic_cast<NoticeWindow*>(widget) != nullptr;
  return count;
}

class NoticePopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetThreadMessagePump(&pump_);
    SetDesktop(&desktop_);
    ASSERT_EQ(desktop_.PrimaryScreenSize().width, 1024) << "the test runs on a 1024 x 768 screen";
    ASSERT_EQ(desktop_.PrimaryScreenSize().height, 768);
    crm_.settings.noticePageUrl = server_.Url();
    InstallNoticePopupStep(crm_);
    SetAdSwitch(Utf8ToLocal("真"));
  }
  void TearDown() override {
    CloseNoticePopup();
    EXPECT_EQ(NoticeWindowCountAfterDeletes(), 0);
    SetDesktop(nullptr);
    SetThreadMessagePump(nullptr);
  }

  QtMessagePump pump_;
  QtDesktop desktop_;
  testing::NoticeServer server_;
  CrmContext crm_;
};

TEST_F(NoticePopupTest, SlidesUpFromBelowTheBottomRightCorner) {
  server_.SetPage("广告标题=%E4%BD%A0%E5%A5%BD]<p>广告内容=World]");
  MoveRecorder recorder;
  crm_.afterTagFetch();

  NoticeWindow* popup = OpenNoticePopup();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->Title()->text(), QString::fromUtf8("你好"));
  EXPECT_EQ(popup->Content()->toPlainText(), "World");
  ASSERT_FALSE(recorder.moves.empty());
  EXPECT_EQ(recorder.moves.front(), QPoint(605, 778));
  EXPECT_EQ(recorder.moves.back(), QPoint(605, 233));
  EXPECT_EQ(popup->pos(), QPoint(605, 233));
  // One pixel a step, always up, the left edge still.
  for (size_t i = 1; i < recorder.moves.size(); ++i) {
    ASSERT_EQ(recorder.moves[i].x(), 605);
    ASSERT_EQ(recorder.moves[i].y(), recorder.moves[i - 1].y() - 1) << i;
  }
}

TEST_F(NoticePopupTest, ASecondTagFetchReusesTheOpenPopUp) {
  server_.SetPage("广告标题=first]");
  crm_.afterTagFetch();
  QPointer<NoticeWindow> first = OpenNoticePopup();
  ASSERT_NE(first, nullptr);

  server_.SetPage("广告内容=second]");
  MoveRecorder recorder;
  crm_.afterTagFetch();

  EXPECT_EQ(OpenNoticePopup(), first.data());
  EXPECT_EQ(NoticeWindowCountAfterDeletes(), 1);
  ASSERT_FALSE(recorder.moves.empty());
  EXPECT_EQ(recorder.moves.front(), QPoint(605, 778));
  EXPECT_EQ(first->pos(), QPoint(605, 233));
  // Refilled: a missing entry empties the title as well.
  EXPECT_EQ(first->Title()->text(), "");
  EXPECT_EQ(first->Content()->toPlainText(), "second");
}

// The close picture and the title bar's close button end the pop-up alike.
TEST_F(NoticePopupTest, ClosingItMidSlideEndsTheSlideAtOnce) {
  const std::pair<const char*, std::function<void(NoticeWindow*)>> ways[] = {
      {"close picture", [](NoticeWindow* w) { QTest::mouseClick(w->ClosePicture(), Qt::LeftButton); }},
      {"title bar", [](NoticeWindow* w) { w->close(); }},
  };
  for (const auto& [way, closeIt] : ways) {
    SCOPED_TRACE(way);
    server_.SetPage("广告标题=x]");
    MoveRecorder recorder;
    size_t movesAtClose = 0;
    bool closing = false;
    // Closed once the slide has taken a step, however long the page took to come: from the event
    // loop, as a click would be, not from inside the move.
    recorder.moved = [&](NoticeWindow*) {
      if (recorder.moves.size() < 2 || std::exchange(closing, true)) return;
      QTimer::singleShot(0, [&] {
        movesAtClose = recorder.moves.size();
        closeIt(OpenNoticePopup());
      });
    };
    crm_.afterTagFetch();

    // The slide ended with the close: not one step moved the window after it.
    EXPECT_GE(movesAtClose, 2u);
    EXPECT_EQ(recorder.moves.size(), movesAtClose);
    EXPECT_EQ(OpenNoticePopup(), nullptr);
    EXPECT_EQ(NoticeWindowCountAfterDeletes(), 0);
  }
}

TEST_F(NoticePopupTest, TheTitleIsShownAsPlainText) {
  const QString markup = QString::fromUtf8("<font color=red size=7><b>大</b></font><img src=\"file:///etc/hostname\">");
  server_.SetPage("广告标题=" + markup.toStdString() + "]广告内容=<b>x</b>]");
  crm_.afterTagFetch();
  NoticeWindow* popup = OpenNoticePopup();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->Title()->text(), markup);
  EXPECT_EQ(popup->Content()->toPlainText(), "<b>x</b>");
  // It looks exactly like a label that can only show plain text: no tag took effect.
  auto* plain = new QLabel(popup);
  plain->setTextFormat(Qt::PlainText);
  plain->setFont(popup->Title()->font());
  plain->setGeometry(popup->Title()->geometry());
  plain->setText(markup);
  EXPECT_TRUE(popup->Title()->grab().toImage() == plain->grab().toImage());
}

// The notice host answers only when the test says so: meanwhile the window thread keeps
// running timers and input, and the seller may even close the pop-up.
TEST_F(NoticePopupTest, TheWindowKeepsAnsweringWhileThePageIsFetched) {
  server_.SetPage("广告标题=late]");
  crm_.settings.noticePageUrl = server_.Url("/held.htm");
  InstallNoticePopupStep(crm_);
  bool ranDuringFetch = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!server_.HeldRequested() || ranDuringFetch) return;
    ranDuringFetch = !server_.HeldAnswered();
    server_.Release();
  });
  poll.start(10);
  crm_.afterTagFetch();

  EXPECT_TRUE(ranDuringFetch);
  ASSERT_NE(OpenNoticePopup(), nullptr);
  EXPECT_EQ(OpenNoticePopup()->Title()->text(), "late");
  EXPECT_EQ(OpenNoticePopup()->pos(), QPoint(605, 233));
}

TEST_F(NoticePopupTest, ClosingItWhileThePageIsFetchedEndsTheShowing) {
  server_.SetPage("广告标题=late]");
  crm_.settings.noticePageUrl = server_.Url("/held.htm");
  InstallNoticePopupStep(crm_);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!server_.HeldRequested() || OpenNoticePopup() == nullptr) return;
    OpenNoticePopup()->close();
    server_.Release();
  });
  poll.start(10);
  MoveRecorder recorder;
  crm_.afterTagFetch();

  EXPECT_TRUE(server_.HeldAnswered());
  EXPECT_EQ(OpenNoticePopup(), nullptr);
  EXPECT_EQ(NoticeWindowCountAfterDeletes(), 0);
  EXPECT_LE(recorder.moves.size(), 1u);  // put below the screen, never slid
}

TEST_F(NoticePopupTest, NoPopUpUnlessTheSwitchIsExactlyOn) {
  for (const char* value : {"", " 真", "真 ", "假"}) {
    SetAdSwitch(Utf8ToLocal(value));
    crm_.afterTagFetch();
    EXPECT_EQ(OpenNoticePopup(), nullptr) << value;
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(NoticePopupTest, AnUnreachablePageStillSlidesInAnEmptyPopUp) {
  crm_.settings.noticePageUrl = "http://127.0.0.1:9/notice.htm";
  InstallNoticePopupStep(crm_);
  crm_.afterTagFetch();
  ASSERT_NE(OpenNoticePopup(), nullptr);
  EXPECT_EQ(OpenNoticePopup()->Title()->text(), "");
  EXPECT_EQ(OpenNoticePopup()->pos(), QPoint(605, 233));
}

}  // namespace
}  // namespace marlowen
