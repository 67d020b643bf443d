// The machine kept awake during a run and the word when it ends, against python3-dbusmock's
// logind and notification-daemon templates on a bus of the test's own, with whole runs
// against the marketplace stand-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/qt_backends/local_text.h"
#include "app/qt_backends/logind_sleep_inhibitor.h"
#include "app/program/run_watch.h"
#include "app_test_support.h"
#include "crm/crm_fixture.h"

namespace marlowen {
namespace {

using testing::WaitFor;

// A D-Bus daemon of the test's own; the mocks connect to it as their system and session bus.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                   QStringLiteral("--address=unix:path=") + dir_.filePath(QStringLiteral("bus"))});
    if (daemon_.waitForReadyRead(10000)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    for (auto& mock : mocks_) {
      mock->terminate();
      mock->waitForFinished(5000);
    }
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }
  const QString& Address() const { return address_; }
  // Qt keeps connections by name for the whole process: each bus gets names of its own.
  QDBusConnection Connect(const QString& name) const {
    return QDBusConnection::connectToBus(address_, name + QLatin1Char('@') + address_);
  }

  // Starts `python3 -m dbusmock <arguments>`, logging its calls, and waits for `service`.
  bool StartMock(const QStringList& arguments, const QString& service) {
    auto mock = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    mock->setProcessEnvironment(environment);
    mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mock->start(QStringLiteral(MARLOWEN_PYTHON),
                QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("-l"), LogPath()} + arguments);
    mocks_.push_back(std::move(mock));
    QDBusConnection bus = Connect(QStringLiteral("watcher"));
    return WaitFor([&] { return bus.interface()->isServiceRegistered(service).value(); }, 60000);
  }
  QString LogPath() const { return dir_.filePath(QStringLiteral("calls.log")); }
  QString Log() const {
    QFile log(LogPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  std::vector<std::unique_ptr<QProcess>> mocks_;
};

struct Inhibitor {
  QString what, who, why, mode;
};

// logind's ListInhibitors, as a(ssssuu).
std::vector<Inhibitor> ListInhibitors(const PrivateBus& bus) {
  QDBusMessage reply = bus.Connect(QStringLiteral("lister")).call(QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors")));
  std::vector<Inhibitor> list;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return list;
  const QDBusArgument array = reply.arguments().first().value<QDBusArgument>();
  array.beginArray();
  while (!array.atEnd()) {
    Inhibitor entry;
    uint uid = 0, pid = 0;
    array.beginStructure();
    array >> entry.what >> entry.who >> entry.why >> entry.mode >> uid >> pid;
    array.endStructure();
    list.push_back(entry);
  }
  array.endArray();
  return list;
}

const QStringList kLogind = {QStringLiteral("--template"), QStringLiteral("logind")};
const QStringList kNotifications = {QStringLiteral("--template"), QStringLiteral("notification_daemon")};

TEST(SleepInhibitorTest, HoldsSleepIdleUntilReleasedAndSaysWhenItCannot) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().isEmpty());
  ASSERT_TRUE(bus.StartMock(kLogind, QStringLiteral("org.freedesktop.login1")));
  LogindSleepInhibitor inhibitor(bus.Connect(QStringLiteral("held")));
  bool refused = false;
  inhibitor.Hold([&] { refused = true; });
  ASSERT_TRUE(WaitFor([&] { return ListInhibitors(bus).size() == 1; }));
  const Inhibitor held = ListInhibitors(bus).front();
  EXPECT_EQ(held.what, "sleep:idle");
  EXPECT_EQ(held.who, "Marlowen");
  EXPECT_EQ(held.mode, "block");
  EXPECT_EQ(held.why, QString::fromUtf8("正在给买家加标签，运行结束前不让电脑休眠"));
  inhibitor.Release();
  EXPECT_TRUE(WaitFor([&] { return ListInhibitors(bus).empty(); }));
  // Released before logind answered: the answer's inhibitor is let go at once.
  inhibitor.Hold({});
  inhibitor.Release();
  QTest::qWait(300);
  EXPECT_TRUE(WaitFor([&] { return ListInhibitors(bus).empty(); }));
  EXPECT_FALSE(refused);

  // A logind that says no, a bus without logind, no bus at all: the caller is told.
  PrivateBus refusing;
  ASSERT_TRUE(refusing.StartMock({QStringLiteral("--system"), QStringLiteral("org.freedesktop.login1"),
                                  QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager")},
                                 QStringLiteral("org.freedesktop.login1")));
  QDBusMessage addMethod = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
  addMethod << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("Inhibit") << QStringLiteral("ssss")
            << QStringLiteral("h")
            << QStringLiteral("raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')");
  const QDBusMessage added = refusing.Connect(QStringLiteral("setup")).call(addMethod);
  ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
  PrivateBus empty;
  const struct {
    const char* name;
    QDBusConnection connection;
  } cases[] = {
      {"refusing logind", refusing.Connect(QStringLiteral("refused"))},
      {"no logind", empty.Connect(QStringLiteral("nologind"))},
      {"no bus", QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobus"))},
  };
  for (const auto& c : cases) {
    LogindSleepInhibitor lonely(c.connection);
    bool told = false;
    lonely.Hold([&] { told = true; });
    EXPECT_TRUE(WaitFor([&] { return told; }, 60000)) << c.name;
    EXPECT_FALSE(lonely.LastRefusal().isEmpty()) << c.name;
  }
}

// Whole runs against the stand-in, watched as the application watches them.
class RunWatchTest : public test::CrmFixture {
 protected:
  void SetUp() override {
    test::CrmFixture::SetUp();
    ASSERT_FALSE(bus_.Address().isEmpty());
    ASSERT_TRUE(bus_.StartMock(kNotifications, QStringLiteral("org.freedesktop.Notifications")));
    SignIn();
    SelectTag("VIP会员&*1002|");
    controls_.threadCount.SetText("1");
    AddBuyers({"b1", "b2", "b3", "b4"});
    // Slow enough that the watch sees the run going.
    server_.Configure([](standin::MarketplaceOptions& o) { o.latencyMs = 60; });
  }

  // Runs to the end with the event loop turning; `whileRunning` once the watch has seen the
  // run. The word on the run goes to `notifications` (no bus at all when it is nullopt).
  void RunWatched(LogindSleepInhibitor& inhibitor, const std::function<void()>& whileRunning,
                  std::optional<QDBusConnection> notifications) {
    RunWatch watch(context_, &window_, inhibitor, std::move(notifications));
    StartRun(context_);
    ASSERT_TRUE(WaitFor([&] { return CurrentRunProgress(context_).running; }, 60000));
    QTest::qWait(400);  // past the watch's poll
    if (whileRunning) whileRunning();
    ASSERT_TRUE(WaitFor([&] { return !CurrentRunProgress(context_).running; }, 60000));
    ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
    QTest::qWait(400);
  }
  void RunWatched(LogindSleepInhibitor& inhibitor, const std::function<void()>& whileRunning = {}) {
    RunWatched(inhibitor, whileRunning, bus_.Connect(QStringLiteral("session")));
  }

  // The list as it was before any run.
  void ForgetOutcomes() {
    for (int row = 0; row < controls_.buyerList.RowCount(); ++row) {
      controls_.buyerList.SetCellText(row, 2, "");
      controls_.buyerList.SetCellText(row, 3, "");
    }
  }

  qsizetype Notifications() const { return bus_.Log().count(QStringLiteral("Notify")); }

  PrivateBus bus_;
  QWidget window_;
};

TEST_F(RunWatchTest, HeldDuringTheRunAndAWordWhenItEndsWhileTheSellerIsElsewhere) {
  ASSERT_TRUE(bus_.StartMock(kLogind, QStringLiteral("org.freedesktop.login1")));
  LogindSleepInhibitor inhibitor(bus_.Connect(QStringLiteral("system")));
  std::size_t heldDuringRun = 0;
  RunWatched(inhibitor, [&] {
    WaitFor([&] { return !ListInhibitors(bus_).empty(); });
    heldDuringRun = ListInhibitors(bus_).size();
  });
  EXPECT_EQ(heldDuringRun, 1u);
  EXPECT_TRUE(WaitFor([&] { return ListInhibitors(bus_).empty(); }));
  ASSERT_TRUE(WaitFor([&] { return Notifications() == 1; })) << bus_.Log().toStdString();
  const QString log = bus_.Log();
  EXPECT_TRUE(log.contains(QString::fromUtf8("\"处理完毕\" \"已添加4个，标签成功4个，失败0个\""))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("\"Marlowen\""))) << log.toStdString();
  EXPECT_TRUE(controls_.statusLine.Text().empty());
}

TEST_F(RunWatchTest, AStoppedRunSaysSoAndAnActiveWindowGetsNoNotification) {
  ASSERT_TRUE(bus_.StartMock(kLogind, QStringLiteral("org.freedesktop.login1")));
  LogindSleepInhibitor inhibitor(bus_.Connect(QStringLiteral("system")));
  RunWatched(inhibitor, [&] { StopRun(context_); });
  ASSERT_TRUE(WaitFor([&] { return Notifications() == 1; }));
  EXPECT_TRUE(bus_.Log().contains(QString::fromUtf8("\"已停止\""))) << bus_.Log().toStdString();

  window_.show();
  window_.activateWindow();
  QApplication::setActiveWindow(&window_);
  ASSERT_TRUE(WaitFor([&] { return window_.isActiveWindow(); }));
  for (int row = 0; row < controls_.buyerList.RowCount(); ++row) controls_.buyerList.SetCellText(row, 2, "");
  RunWatched(inhibitor);
  EXPECT_EQ(Notifications(), 1);
}

// No session bus, or one where no notification service takes the word: the status line
// tells how the run ended and that the desktop did not show it, until the next run starts.
// A text the run left on the line is the run's and stays.
TEST_F(RunWatchTest, AWordTheDesktopCannotShowGoesToAFreeStatusLine) {
  // No logind either: the line warns during every run and is free again at its end.
  LogindSleepInhibitor inhibitor(bus_.Connect(QStringLiteral("system")));
  PrivateBus withoutNotifications;
  ASSERT_FALSE(withoutNotifications.Address().isEmpty());
  const struct {
    const char* name;
    std::optional<QDBusConnection> bus;
  } cases[] = {
      {"no session bus", std::nullopt},
      {"no notification service", withoutNotifications.Connect(QStringLiteral("session"))},
  };
  const QString notShown = RunWatch::NotShownText(QString::fromUtf8("处理完毕"));
  EXPECT_EQ(notShown, QString::fromUtf8("处理完毕（桌面通知不可用）"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetOutcomes();
    RunWatched(inhibitor, {}, c.bus);
    EXPECT_TRUE(WaitFor([&] { return LocalToQString(controls_.statusLine.Text()) == notShown; }))
        << LocalToQString(controls_.statusLine.Text()).toStdString();
  }
  EXPECT_EQ(Notifications(), 0);

  // The next run takes the line back; its word reaches the desktop, so nothing is added.
  ForgetOutcomes();
  QString lineDuringRun;
  RunWatched(inhibitor, [&] {
    WaitFor([&] { return LocalToQString(controls_.statusLine.Text()) != notShown; });
    lineDuringRun = LocalToQString(controls_.statusLine.Text());
  });
  EXPECT_NE(lineDuringRun, notShown);
  ASSERT_TRUE(WaitFor([&] { return Notifications() == 1; }));
  EXPECT_TRUE(controls_.statusLine.Text().empty()) << LocalToQString(controls_.statusLine.Text()).toStdString();

  // Held at a full tag and stopped there without a bus: the full tag stays on the line.
  ForgetOutcomes();
  server_.Configure([](standin::MarketplaceOptions& o) {
    for (const char* id : {"b1", "b2", "b3", "b4"}) o.buyers[id].tagRefused = true;
  });
  RunWatched(
      inhibitor,
      [&] {
        ASSERT_TRUE(WaitFor([&] { return controls_.statusLine.Text() == test::Local("差不多满五千了，换个店铺吧"); }, 60000));
        StopRun(context_);
      },
      std::nullopt);
  EXPECT_EQ(controls_.statusLine.Text(), test::Local("差不多满五千了，换个店铺吧"));
}

TEST_F(RunWatchTest, WithoutLogindTheRunGoesOnAndTheStatusLineSaysTheMachineMaySleep) {
  // The bus holds no logind; the notification daemon is there.
  LogindSleepInhibitor inhibitor(bus_.Connect(QStringLiteral("system")));
  QString lineDuringRun;
  RunWatched(inhibitor, [&] {
    WaitFor([&] { return !controls_.statusLine.Text().empty(); });
    lineDuringRun = LocalToQString(controls_.statusLine.Text());
  });
  EXPECT_EQ(lineDuringRun, RunWatch::MaySleepText());
  EXPECT_EQ(test::Local("添加成功"), Cell(3, 2));
  EXPECT_TRUE(controls_.statusLine.Text().empty());
  EXPECT_TRUE(WaitFor([&] { return Notifications() == 1; }));
}

// The marketplace limits member updates: rows whose update met the limit keep an empty add
// status, and the word on the run counts them as left, with the other kinds, as the cells do.
TEST_F(RunWatchTest, TheWordOnABackOffRunCountsEveryKindOfRowAsTheCellsHoldThem) {
  LogindSleepInhibitor inhibitor(bus_.Connect(QStringLiteral("system")));
  std::vector<std::string> more;
  for (int i = 0; i < 16; ++i) more.push_back("rate" + std::to_string(i));
  AddBuyers(more);
  controls_.threadCount.SetText("10");
  server_.Configure([](standin::MarketplaceOptions& o) {
    o.rateLimitPerSecond = 3;
    o.buyers["rate5"].update = standin::MemberUpdateAnswer::kFailed;
  });
  RunWatched(inhibitor);
  ASSERT_TRUE(WaitFor([&] { return Notifications() == 1; })) << bus_.Log().toStdString();
  int added = 0, tagged = 0, failed = 0, left = 0;
  for (int row = 0; row < controls_.buyerList.RowCount(); ++row) {
    const QString add = LocalToQString(Cell(row, 2));
    const QString tag = LocalToQString(Cell(row, 3));
    added += add == QString::fromUtf8("添加成功");
    tagged += tag == QString::fromUtf8("标签成功");
    failed += add == QString::fromUtf8("添加失败") || tag == QString::fromUtf8("标签失败");
    left += add.isEmpty();
  }
  ASSERT_GT(left, 0) << "no update met the limit";
  // A second line, after it, groups the rows held back by why.
  const QString word = QString::fromUtf8("\"处理完毕\" \"已添加%1个，标签成功%2个，失败%3个，未完成%4个，可用“继续添加”")
                           .arg(added)
                           .arg(tagged)
                           .arg(failed)
                           .arg(left);
  EXPECT_TRUE(bus_.Log().contains(word)) << bus_.Log().toStdString() << "\n" << word.toStdString();
}

// A run held at a full tag that "重试失败" replaces was stopped by no one: only the retry's
// end is told.
TEST_F(RunWatchTest, ARunReplacedByAnotherCommandTellsNothingOfItsOwn) {
  LogindSleepInhibitor inhibitor(bus_.Connect(QStringLiteral("system")));
  // Four refusals in a row hold the run at a full tag, with two rows still to go.
  AddBuyers({"b5", "b6"});
  server_.Configure([](standin::MarketplaceOptions& o) {
    for (const char* id : {"b1", "b2", "b3", "b4"}) o.buyers[id].tagRefused = true;
  });
  // Passes slow enough that the watch sees the moment between the two runs.
  context_.pauses.dispatcherPass = 600000;
  RunWatch watch(context_, &window_, inhibitor, bus_.Connect(QStringLiteral("session")));
  StartRun(context_);
  ASSERT_TRUE(WaitFor([&] { return CurrentRunProgress(context_).tagFull; }, 20000));
  QTest::qWait(400);
  server_.Configure([](standin::MarketplaceOptions& o) { o.buyers.clear(); });
  RetryFailedRows(context_);
  ASSERT_TRUE(WaitFor([&] { return desktop_.Count("处理完毕") == 1; }, 30000));
  ASSERT_TRUE(WaitForRunThreads(context_, 10000000));
  ASSERT_TRUE(WaitFor([&] { return Notifications() >= 1; })) << bus_.Log().toStdString();
  QTest::qWait(600);
  EXPECT_EQ(Notifications(), 1) << bus_.Log().toStdString();
  EXPECT_FALSE(bus_.Log().contains(QString::fromUtf8("已停止"))) << bus_.Log().toStdString();
  EXPECT_TRUE(bus_.Log().contains(
      QString::fromUtf8("\"处理完毕\" \"已添加4个，标签成功4个，失败0个，未完成2个，可用“继续添加”\"")))
      << bus_.Log().toStdString();
  EXPECT_EQ(desktop_.Boxes(), (std::vector<std::string>{"成功获取权限", "成功获取权限", "处理完毕"}));
}

}  // namespace
}  // namespace marlowen
