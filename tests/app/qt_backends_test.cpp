// The Qt back ends of the platform layer: the window thread's message pump, the desktop's
// services, and the widgets as views of controls written from many threads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTableView>
#include <QWebEngineProfile>
#include <atomic>
#include <thread>

#include "app/widgets/buyer_list_view.h"
#include "app/widgets/control_views.h"
#include "app/qt_backends/qt_desktop.h"
#include "app/qt_backends/qt_message_pump.h"
#include "app_test_support.h"

namespace marlowen {
namespace {

using testing::OpenedAddresses;
using testing::WaitFor;

// A wait that should end by its event is given twice this; lasting this long is a hang.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Runs `task` on another thread while this one, the window thread, keeps dispatching.
void OnOtherThread(const std::function<void()>& task) {
  std::atomic<bool> done{false};
  std::thread other([&] {
    task();
    done = true;
  });
  WaitFor([&] { return done.load(); });
  other.join();
}

class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override { SetThreadMessagePump(&pump_); }
  void TearDown() override { SetThreadMessagePump(nullptr); }
  QtMessagePump pump_;
};

TEST_F(PumpTest, WaitEndsWhenAnotherThreadSetsTheEventAndKeepsDispatching) {
  WaitEvent event;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(1);
  // Taken before the setter starts its sleep, so the wait can never look shorter than it.
  const auto start = SteadyClock::now();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    event.Set();
  });
  EXPECT_TRUE(WaitDispatching(&event, start + 2 * kHangGuard));
  const auto waited = SteadyClock::now() - start;
  setter.join();
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, kHangGuard);
  EXPECT_GT(ticks, 5) << "the window's timers ran during the wait";
}

TEST_F(PumpTest, WaitEndsAtTheDeadline) {
  for (auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(2), std::chrono::milliseconds(60)}) {
    WaitEvent never;
    const auto start = SteadyClock::now();
    EXPECT_FALSE(WaitDispatching(&never, start + wait));
    EXPECT_FALSE(WaitDispatching(nullptr, start + wait));
    EXPECT_GE(SteadyClock::now() - start, wait);
  }
}

TEST_F(PumpTest, AlreadySetEventReturnsAtOnce) {
  WaitEvent event;
  event.Set();
  const auto start = SteadyClock::now();
  EXPECT_TRUE(WaitDispatching(&event, start + 2 * kHangGuard));
  EXPECT_LT(SteadyClock::now() - start, kHangGuard);
}

// A handler that waits inside another handler's wait: each wait ends by its own event,
// and the outer one ends only after the inner one returned.
TEST_F(PumpTest, NestedWaitsEndByTheirOwnEvents) {
  WaitEvent outer;
  WaitEvent inner;
  std::vector<std::string> order;
  QTimer::singleShot(10, [&] {
    std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      outer.Set();  // set while the inner wait still runs
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      inner.Set();
    }).detach();
    EXPECT_TRUE(WaitDispatching(&inner, SteadyClock::now() + std::chrono::seconds(10)));
    order.push_back("inner");
  });
  EXPECT_TRUE(WaitDispatching(&outer, SteadyClock::now() + std::chrono::seconds(10)));
  order.push_back("outer");
  EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer"}));
}

// Events set long after their wait ended must not reach a loop that is gone.
TEST_F(PumpTest, LateSetAfterTheWaitEndedIsHarmless) {
  std::vector<std::unique_ptr<WaitEvent>> events;
  std::vector<std::thread> setters;
  for (int i = 0; i < 20; ++i) {
    events.push_back(std::make_unique<WaitEvent>());
    WaitEvent* event = events.back().get();
    EXPECT_FALSE(WaitDispatching(event, SteadyClock::now() + std::chrono::milliseconds(1)));
    setters.emplace_back([event] { event->Set(); });
  }
  for (std::thread& setter : setters) setter.join();
  // Under the address sanitizer a posted quit that outlived its loop would show here.
  QCoreApplication::processEvents();
}

TEST(QtDesktopTest, MessageBoxFromAnotherThreadShowsOnTheWindowThread) {
  QtDesktop desktop;
  struct Case {
    unsigned type;
    QMessageBox::StandardButton press;  // NoButton: the box is closed with Escape
    int expected;
  };
  const Case cases[] = {
      {box::kOk | box::kTaskModal, QMessageBox::Ok, box::kButtonOk},
      {box::kOkCancel, QMessageBox::Ok, box::kButtonOk},
      {box::kOkCancel, QMessageBox::Cancel, box::kButtonCancel},
      {box::kOkCancel | box::kIconError, QMessageBox::NoButton, box::kButtonCancel},
      {0x4, QMessageBox::No, 7},
      {0x3, QMessageBox::Yes, 6},
      {box::kOk | box::kIconInformation, QMessageBox::NoButton, box::kButtonOk},
  };
  for (const Case& c : cases) {
    std::atomic<int> result{-1};
    // The box runs its own loop on the window thread, so it is answered from a timer.
    QString text;
    QString title;
    int resultWhileShown = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (shown == nullptr) return;
      answer.stop();
      text = shown->text();
      title = shown->windowTitle();
      resultWhileShown = result.load();
      if (c.press == QMessageBox::NoButton) {
        QTest::keyClick(shown, Qt::Key_Escape);
      } else {
        shown->button(c.press)->click();
      }
    });
    answer.start(5);
    std::thread caller([&] { result = desktop.ShowMessageBox(0, "\xC4\xE3\xBA\xC3", "\xD0\xC5\xCF\xA2\xA3\xBA", c.type); });
    ASSERT_TRUE(WaitFor([&] { return result.load() != -1; }));
    caller.join();
    EXPECT_EQ(text, QString::fromUtf8("你好"));
    EXPECT_EQ(title, QString::fromUtf8("信息："));
    EXPECT_EQ(resultWhileShown, -1) << "the caller waits until the box is closed";
    EXPECT_EQ(result.load(), c.expected) << "type " << c.type;
  }
}

TEST(QtDesktopTest, ClipboardTakesLocalText) {
  QtDesktop desktop;
  OnOtherThread([&] { desktop.SetClipboardText("\xCC\xED\xBC\xD3 id"); });
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("添加 id"));
  desktop.SetClipboardText("");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
}

TEST(QtDesktopTest, ScreenSizeIsThePrimaryScreensWholeArea) {
  QtDesktop desktop;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  ScreenSize size;
  OnOtherThread([&] { size = desktop.PrimaryScreenSize(); });
  EXPECT_EQ(size.width, screen.width());
  EXPECT_EQ(size.height, screen.height());
  EXPECT_GT(size.width, 0);
}

TEST(QtDesktopTest, WindowLookupSeesHiddenWindowsAndItsOwnOnly) {
  QtDesktop desktop;
  QWidget shown;
  shown.setWindowTitle(QString::fromUtf8("可见----"));
  shown.setProperty(kWindowClassProperty, "WTWindow");
  shown.show();
  QWidget hidden;
  hidden.setWindowTitle("hidden");
  const std::vector<WindowHandle> windows = desktop.TopLevelWindows();
  auto contains = [&](const QWidget& w) { return std::find(windows.begin(), windows.end(), HandleOf(&w)) != windows.end(); };
  EXPECT_TRUE(contains(shown));
  EXPECT_TRUE(contains(hidden));
  EXPECT_EQ(desktop.WindowClassName(HandleOf(&shown)), "WTWindow");
  EXPECT_EQ(desktop.WindowTitle(HandleOf(&shown)), "\xBF\xC9\xBC\xFB----");
  EXPECT_TRUE(desktop.IsWindowVisible(HandleOf(&shown)));
  EXPECT_FALSE(desktop.IsWindowVisible(HandleOf(&hidden)));
  // A handle that is no window of ours is never touched.
  const WindowHandle stale = HandleOf(&shown) + 8;
  EXPECT_EQ(desktop.WindowTitle(stale), "");
  EXPECT_EQ(desktop.WindowClassName(stale), "");
  EXPECT_FALSE(desktop.IsWindowVisible(stale));
}

TEST(QtDesktopTest, OpenAddressHandsWebAddressesToTheDesktop) {
  QtDesktop desktop;
  OpenedAddresses opened;
  desktop.OpenAddress("www.tarnwick.com");
  desktop.OpenAddress("http://127.0.0.1:47810/msgrd?v=3&uin=800047810&site=qq&menu=yes");
  OnOtherThread([&] { desktop.OpenAddress("https://example.com/a"); });
  EXPECT_EQ(opened.urls, (QStringList{"http://www.tarnwick.com", "http://127.0.0.1:47810/msgrd?v=3&uin=800047810&site=qq&menu=yes",
                                      "https://example.com/a"}));
}

// Workers write the controls from their own threads at once; the widgets end up showing
// the last state, with far fewer refreshes than writes.
TEST(ControlViewsTest, WritesFromManyThreadsLandInTheViews) {
  MainWindowControls controls;
  QWidget window;
  auto* list = new QTableView(&window);
  auto* label = new QLabel(&window);
  auto* edit = new QLineEdit(&window);
  auto* combo = new QComboBox(&window);
  auto* bar = new QProgressBar(&window);
  BindBuyerList(controls.buyerList, list);
  BindLabel(controls.addedCount, label);
  BindLineEdit(controls.threadCount, edit);
  BindComboBox(controls.tagBox, combo);
  BindProgressBar(controls.progressBar, bar);
  window.show();

  constexpr int kThreads = 8;
  constexpr int kRows = 500;
  for (int i = 0; i < kThreads * kRows; ++i) controls.buyerList.AppendRow();
  controls.progressBar.SetMaximum(kThreads * kRows);
  int paints = 0;
  struct PaintCounter : QObject {
    int* count;
    explicit PaintCounter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++*count;
      return false;
    }
  } counter(&paints);
  list->viewport()->installEventFilter(&counter);

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRows; ++i) {
        const int row = t * kRows + i;
        controls.buyerList.SetCellText(row, 2, "\xCC\xED\xBC\xD3\xB3\xC9\xB9\xA6");
        controls.progressBar.Increment();
        controls.addedCount.SetText("row " + std::to_string(row));
      }
    });
  }
  // The window thread keeps dispatching while the workers write.
  while (controls.progressBar.Position() < kThreads * kRows) QCoreApplication::processEvents();
  for (std::thread& worker : workers) worker.join();
  controls.addedCount.SetText("\xCD\xEA\xB3\xC9");  // "完成"
  controls.threadCount.SetText("25");
  controls.tagBox.InsertItem(0, "VIP&*1002|");
  controls.tagBox.InsertItem(0, "\xC0\xCF\xBF\xCD\xBB\xA7&*1001|");  // "老客户"
  controls.tagBox.SetCurrentIndex(1);

  EXPECT_TRUE(WaitFor([&] { return bar->value() == kThreads * kRows; }));
  EXPECT_EQ(bar->maximum(), kThreads * kRows);
  EXPECT_TRUE(WaitFor([&] { return label->text() == QString::fromUtf8("完成"); }));
  EXPECT_TRUE(WaitFor([&] { return edit->text() == "25"; }));
  EXPECT_TRUE(WaitFor([&] { return combo->count() == 2 && combo->currentIndex() == 1; }));
  EXPECT_EQ(combo->itemText(0), QString::fromUtf8("老客户&*1001|"));
  EXPECT_EQ(combo->currentText(), "VIP&*1002|");
  EXPECT_TRUE(WaitFor([&] { return list->model()->rowCount() == kThreads * kRows; }));
  EXPECT_EQ(list->model()->index(kThreads * kRows - 1, 2).data().toString(), QString::fromUtf8("添加成功"));
  EXPECT_LT(paints, kThreads * kRows / 10) << "repaints are coalesced";

  // What the seller does goes into the controls.
  QTest::keyClicks(edit, "0");
  EXPECT_EQ(controls.threadCount.Text(), "250");
  combo->setCurrentIndex(0);
  EXPECT_EQ(controls.tagBox.CurrentIndex(), 0);
}

}  // namespace
}  // namespace marlowen
