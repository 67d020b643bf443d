#pragma once

// The real window, offscreen, against the marketplace stand-in: a gate that holds the
// stand-in's answers until the window thread has turned its event loop, to show that the
// window keeps answering while commands wait, a closer that
// answers the program's message boxes as the seller would, and checks that hold the cells
// to what the stand-in really answered.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/program/application.h"
#include "app/widgets/main_window.h"
#include "app/widgets/open_file_dialog.h"
#include "crm/batch_state.h"
#include "crm/run_commands.h"
#include "marketplace.h"
#include "support/sign_in.h"
#include "support/texts.h"
#include "support/wait_for.h"
#include "text/code_page.h"
#include "web/cookie_store.h"
#include "web/web_request.h"

namespace marlowen::faults {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using test::Local;
using test::WaitFor;

inline void PumpFor(std::chrono::milliseconds span) {
  WaitFor([] { return false; }, static_cast<int>(span.count()));
}

// Holds every answer of the stand-in until the window thread has dispatched a message
// posted when the request came in: the window answers when such a round trip through its
// event loop completes. A window thread that blocked while it waited for an answer would
// get none before the request's own deadline, and the cells and boxes would say so. A
// minute without a round trip is a hang; the answer then goes out, and the request is
// counted as never answered by the window.
class WindowGate : public std::enable_shared_from_this<WindowGate> {
 public:
  struct Passage {
    std::string path;
    bool answered = false;         // the round trip completed
    bool duringCommand = false;    // the request came while a command's handler ran
    bool answeredInCommand = false;  // ... and its round trip completed before it returned
  };

  // Runs on the stand-in's serving threads.
  void Pass(const std::string& path) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      if (open_) return;
      index = passages_.size();
      passages_.push_back({path, false, inCommand_, false});
    }
    // The round trip may still wait in the queue when the case ends: it keeps the gate.
    QMetaObject::invokeMethod(qApp, [self = shared_from_this(), index] {
      std::lock_guard lock(self->mutex_);
      self->passages_[index].answered = true;
      self->passages_[index].answeredInCommand = self->passages_[index].duringCommand && self->inCommand_;
      self->changed_.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::minutes(1), [&] { return open_ || passages_[index].answered; });
  }

  // Runs `command` on the window thread; returns the passages of the requests that came in
  // while it ran.
  std::vector<Passage> During(const std::function<void()>& command) {
    std::size_t first = 0;
    {
      std::lock_guard lock(mutex_);
      first = passages_.size();
      inCommand_ = true;
    }
    command();
    std::lock_guard lock(mutex_);
    inCommand_ = false;
    return {passages_.begin() + static_cast<std::ptrdiff_t>(first), passages_.end()};
  }

  std::vector<Passage> Passages() const {
    std::lock_guard lock(mutex_);
    return passages_;
  }

  // From now on answers go out at once (the window is going away).
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Passage> passages_;
  bool inCommand_ = false;
  bool open_ = false;
};

// Presses OK on every message box the program shows, from whichever thread it came, and
// keeps their texts and the lines under them (UTF-8) in the order they were shown.
class BoxCloser {
 public:
  BoxCloser() {
    timer_.setInterval(15);
    QObject::connect(&timer_, &QTimer::timeout, [this] { CloseOpenBoxes(); });
    timer_.start();
  }
  const std::vector<std::string>& Texts() const { return texts_; }
  const std::vector<std::string>& Details() const { return details_; }
  int Count(const std::string& text) const {
    return static_cast<int>(std::count(texts_.begin(), texts_.end(), text));
  }

 private:
  void CloseOpenBoxes() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible() || answered_.count(box) > 0) continue;
      answered_[box] = true;
      texts_.push_back(box->text().toStdString());
      details_.push_back(box->informativeText().toStdString());
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
    }
    // A closed box is deleted when its exec() returns; its address may come back.
    for (auto it = answered_.begin(); it != answered_.end();) {
      const bool live = QApplication::topLevelWidgets().contains(it->first) && it->first->isVisible();
      it = live ? std::next(it) : answered_.erase(it);
    }
  }

  QTimer timer_;
  std::vector<std::string> texts_;
  std::vector<std::string> details_;
  std::map<QWidget*, bool> answered_;
};

// What a row should show, judged from what the stand-in answered and how it got there.
struct HonestCells {
  std::string add;  // UTF-8
  std::string tag;
};

class FaultFixture : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "tok7e57";
  static constexpr const char* kTradeCard = "/tradecard/nameCard.htm";
  static constexpr const char* kMemberUpdate = "/wangwang/updateMemberInfo.do";
  static constexpr const char* kMemberGroup = "/member/resultMessage.htm";
  static constexpr const char* kMemberList = "/member/memberList.htm";

  void SetUp() override {
    standin::MarketplaceOptions options;
    options.token = kToken;
    server_ = std::make_unique<standin::MarketplaceServer>(options);
    ASSERT_TRUE(server_->Start("127.0.0.1", 0));
    CookieStore::Instance().Clear();
    // A record of its own: the user's record, shared with every other test and perhaps
    // still being brought up to date by one of them, would hold its commands with a box.
    ASSERT_TRUE(dataHome_.isValid());
    qputenv("XDG_DATA_HOME", dataHome_.path().toLocal8Bit());
    MakeApplication(FixtureSettings());
    app_->Window()->Show();
    Controls().loginName.SetText("seller");
    SignIn();
    OpenGate();
  }

  // Every answer from here on waits for a round trip through the window's event loop.
  void OpenGate() {
    gate_ = std::make_shared<WindowGate>();
    server_->Configure([gate = gate_](standin::MarketplaceOptions& o) {
      o.beforeAnswer = [gate](const std::string& path) { gate->Pass(path); };
    });
  }

  // Every host on the stand-in.
  Settings FixtureSettings() const {
    const std::string host = "127.0.0.1:" + std::to_string(server_->Port());
    Settings settings = DemoSettings();
    settings.loginHost = "127.0.0.1:9";  // the sign-in browser stays quiet
    settings.crmHost = settings.ecrmHost = settings.tradeCardHost = host;
    settings.statusImageHost = host;
    settings.noticePageUrl = "http://" + host + "/notice.htm";
    return settings;
  }

  // The window of a freshly started program, with pauses and deadlines scaled down.
  void MakeApplication(const Settings& settings) {
    app_.reset();
    app_ = std::make_unique<Application>(settings);
    CrmContext& crm = app_->Crm();
    crm.requestTimeoutSeconds = 1;
    crm.pauses.afterTokenFetch = 50000;
    crm.pauses.dispatcherPass = 20000;
    crm.pauses.parameterBackOff = 200000;
    crm.pauses.restrictedBackOff = 300000;
    crm.pauses.afterRow = 10000;
  }

  void TearDown() override {
    // Threads a case left running (a run held by full-tag stops) get every slot they want;
    // their boxes need the window thread, so it keeps pumping meanwhile.
    Controls().threadCount.SetText("1000");
    EXPECT_TRUE(WaitFor([this] { return WaitForRunThreads(app_->Crm(), 0); }, 60000))
        << "threads of a run are still going";
    if (gate_) gate_->Open();
    app_.reset();
    server_.reset();
  }

  MainWindowControls& Controls() { return app_->Controls(); }
  ListControl& List() { return app_->Controls().buyerList; }
  std::string Cell(int row, int cell) { return LocalToUtf8(List().CellText(row, cell)); }

  void SignIn() { ASSERT_TRUE(test::SignInAt("127.0.0.1:" + std::to_string(server_->Port()))); }

  void AddBuyers(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
      const int row = List().AppendRow();
      List().SetCellText(row, 0, std::to_string(row + 1));
      List().SetCellText(row, 1, Local(id));
    }
  }

  void SelectTag(const std::string& utf8Item) {
    Controls().tagBox.InsertItem(0, Local(utf8Item));
    Controls().tagBox.SetCurrentIndex(0);
  }

  // Runs a command of "菜单" or "任务" the way a click does: on the window thread,
  // returning when its handler returns.
  void Command(const char* utf8Name) {
    for (QAction* menu : app_->Window()->menuBar()->actions()) {
      for (QAction* action : menu->menu()->actions()) {
        if (action->text() != QString::fromUtf8(utf8Name)) continue;
        action->trigger();
        return;
      }
    }
    ADD_FAILURE() << "no menu command " << utf8Name;
  }

  // Runs `command` and asserts that the window answered while the command waited: every
  // member list request it made (the one exchange a command waits for) completed its round
  // trip through the window's event loop before the command returned.
  void ExpectResponsive(const std::function<void()>& command, const char* what) {
    for (const WindowGate::Passage& passage : gate_->During(command)) {
      if (passage.path != kMemberList) continue;
      EXPECT_TRUE(passage.answeredInCommand) << what << ": the window did not answer while it waited";
    }
  }

  // Every request of the case so far had its round trip through the window's event loop.
  void ExpectWindowAnsweredEveryRequest() {
    for (const WindowGate::Passage& passage : gate_->Passages()) {
      EXPECT_TRUE(passage.answered) << passage.path << ": the window never answered";
    }
  }

  bool RunThreadsGone() { return WaitForRunThreads(app_->Crm(), 0); }

  int Requests(const std::string& path) const { return static_cast<int>(server_->TargetsFor(path).size()); }

  // The value of one query key of a logged target; nullopt when the key is absent.
  static std::optional<std::string> QueryValue(const std::string& target, const std::string& key) {
    for (const char* lead : {"?", "&"}) {
      const std::size_t at = target.find(lead + key + "=");
      if (at == std::string::npos) continue;
      const std::size_t begin = at + key.size() + 2;
      return target.substr(begin, target.find('&', begin) - begin);
    }
    return std::nullopt;
  }

  // What the seller should see in a row: "添加成功" only for an update the stand-in
  // answered "added" and that arrived whole; "添加失败" for a refusal and for an answer
  // that never came or came cut off; nothing after a back-off. "标签成功" only when the
  // stand-in put the member into the tag and its answer arrived whole.
  static HonestCells Honest(const standin::LoggedRequest& update,
                            const std::vector<standin::LoggedRequest>& groups) {
    using standin::AnswerFault;
    HonestCells cells;
    if (update.fault != AnswerFault::kNone || update.answer.empty()) {
      cells.add = "添加失败";  // garbage, cut off, reset, or never answered: nothing says added
    } else if (update.answer == "added") {
      cells.add = "添加成功";
    } else if (update.answer == "failed" || update.answer == "empty") {
      cells.add = "添加失败";
    }
    cells.tag = "标签失败";  // a sign-in page for an answer included
    for (const auto& group : groups) {
      if (group.answer == "tagged" && group.fault == AnswerFault::kNone) cells.tag = "标签成功";
    }
    return cells;
  }

  // Every row of `ids` (rows 0..) was worked at most once, and exactly once when `claimed`
  // says so; each worked row shows what the stand-in's answers honestly mean.
  void ExpectHonestRows(const std::vector<std::string>& ids, int claimedRows) {
    const auto log = server_->RequestLog();
    for (int row = 0; row < static_cast<int>(ids.size()); ++row) {
      SCOPED_TRACE("row " + std::to_string(row) + " " + ids[row]);
      std::vector<standin::LoggedRequest> cards, updates;
      for (const auto& entry : log) {
        const std::string path = entry.target.substr(0, entry.target.find('?'));
        if (path == kTradeCard && QueryValue(entry.target, "uid") == "cntaobao" + ids[row]) cards.push_back(entry);
        if (path == kMemberUpdate && QueryValue(entry.target, "name") == PercentAll(ids[row])) {
          updates.push_back(entry);
        }
      }
      if (row >= claimedRows) {
        EXPECT_TRUE(cards.empty() && updates.empty()) << "an unclaimed row was worked";
        EXPECT_EQ(Cell(row, 2), "");
        EXPECT_EQ(Cell(row, 3), "");
        continue;
      }
      ASSERT_EQ(cards.size(), 1u) << "trade cards for the row";
      ASSERT_EQ(updates.size(), 1u) << "member updates for the row";
      if (updates[0].answer == "signed-out") {
        // The session had lapsed: nothing of the row was written, for "继续添加" to redo.
        EXPECT_EQ(Cell(row, 2), "");
        EXPECT_EQ(Cell(row, 3), "");
        continue;
      }
      // The tag step carries the buyer ID that the member update of the same worker did.
      std::vector<standin::LoggedRequest> groups;
      const auto buyerId = QueryValue(updates[0].target, "buyerId");
      // A buyer ID that the trade card did not give whole would add someone else.
      EXPECT_TRUE(buyerId->empty() || *buyerId == server_->BuyerIdOf(ids[row]))
          << "member update for buyer ID " << *buyerId << ", the trade card said "
          << server_->BuyerIdOf(ids[row]);
      for (const auto& entry : log) {
        if (entry.target.starts_with(kMemberGroup) && QueryValue(entry.target, "buyerId") == buyerId &&
            entry.time > updates[0].time) {
          groups.push_back(entry);
        }
      }
      ASSERT_FALSE(groups.empty()) << "no member group request after the update";
      const HonestCells honest = Honest(updates[0], groups);
      EXPECT_EQ(Cell(row, 1), ids[row]);
      EXPECT_EQ(Cell(row, 2), honest.add) << "member update answered \"" << updates[0].answer << "\"";
      EXPECT_EQ(Cell(row, 3), honest.tag);
    }
  }

  static std::string PercentAll(const std::string& ascii) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : ascii) out += {'%', kDigits[c >> 4], kDigits[c & 15]};
    return out;
  }

  std::unique_ptr<standin::MarketplaceServer> server_;
  std::shared_ptr<WindowGate> gate_;
  QTemporaryDir dataHome_;
  std::unique_ptr<Application> app_;
  BoxCloser boxes_;
};

}  // namespace marlowen::faults
