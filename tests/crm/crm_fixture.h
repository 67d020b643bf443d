#pragma once

// A headless stage for the CRM commands: the window's control state, a desktop that
// answers and records message boxes, a hidden browser that records where it was sent,
// and the marketplace stand-in on a free port, signed in through the shared cookie store.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "crm/batch_state.h"
#include "crm/crm_context.h"
#include "crm/endpoints.h"
#include "crm/row_tally.h"
#include "crm/run_commands.h"
#include "crm/run_pauses.h"
#include "crm/run_progress.h"
#include "marketplace.h"
#include "platform/desktop.h"
#include "support/sign_in.h"
#include "support/stand_in_log.h"
#include "support/texts.h"
#include "text/code_page.h"
#include "web/cookie_store.h"
#include "web/web_request.h"

namespace marlowen::test {

class RecordingDesktop final : public Desktop {
 public:
  RecordingDesktop() { SetDesktop(this); }
  ~RecordingDesktop() override { SetDesktop(nullptr); }

  // Runs on the showing thread before the box is recorded as closed; the text in UTF-8.
  std::function<void(const std::string& text)> onBox;

  // Boxes carry local text; they are recorded in UTF-8 so tests read as the seller would.
  int ShowMessageBox(WindowHandle, const std::string& localText, const std::string&, unsigned) override {
    return Record(localText, "");
  }
  int ShowMessageBoxWithDetail(WindowHandle, const std::string& localText, const std::string& localDetail,
                               const std::string&, unsigned) override {
    return Record(localText, localDetail);
  }
  // The detail under each box's text, in the order of Boxes(); empty for a box without one.
  std::vector<std::string> Details() const {
    std::lock_guard lock(mutex_);
    return details_;
  }
  std::vector<std::string> Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  int Count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(boxes_.begin(), boxes_.end(), text));
  }
  // Waits until `count` boxes with `text` have been shown.
  bool WaitForBoxes(const std::string& text, int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::count(boxes_.begin(), boxes_.end(), text) >= count;
    });
  }

  void SetClipboardText(const std::string&) override {}
  ScreenSize PrimaryScreenSize() override { return {1024, 768}; }
  std::vector<WindowHandle> TopLevelWindows() override { return {}; }
  std::string WindowClassName(WindowHandle) override { return {}; }
  std::string WindowTitle(WindowHandle) override { return {}; }
  bool IsWindowVisible(WindowHandle) override { return false; }
  void OpenAddress(const std::string&) override {}

 private:
  int Record(const std::string& localText, const std::string& localDetail) {
    const std::string text = LocalToUtf8(localText);
    if (onBox) onBox(text);
    {
      std::lock_guard lock(mutex_);
      boxes_.push_back(text);
      details_.push_back(LocalToUtf8(localDetail));
    }
    changed_.notify_all();
    return box::kButtonOk;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> boxes_;
  std::vector<std::string> details_;
};

class RecordingBrowser final : public BrowserControl {
 public:
  void SetSilent(bool on) override { silent = on; }
  void Navigate(const std::string& address) override { addresses.push_back(address); }
  bool silent = false;
  std::vector<std::string> addresses;
};

// Every text a label was set to, in order, from whichever thread set it.
class LabelHistory {
 public:
  void Watch(TextControl& label) {
    label.SetChangeHandler([this, &label] {
      std::lock_guard lock(mutex_);
      texts_.push_back(label.Text());
    });
  }
  int Count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(texts_.begin(), texts_.end(), text));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Pauses short enough for tests, the back-offs long enough to be told apart.
inline RunPauses TestPauses() {
  RunPauses pauses;
  pauses.afterTokenFetch = 1000;
  pauses.dispatcherPass = 2000;
  pauses.parameterBackOff = 150000;
  pauses.restrictedBackOff = 300000;
  pauses.afterRow = 1000;
  return pauses;
}

class CrmFixture : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "tok7e57";

  explicit CrmFixture(standin::MarketplaceOptions options = DefaultOptions()) : server_(std::move(options)) {}

  static standin::MarketplaceOptions DefaultOptions() {
    standin::MarketplaceOptions options;
    options.token = kToken;
    return options;
  }

  void SetUp() override {
    ASSERT_TRUE(server_.Start("127.0.0.1", 0));
    const std::string host = "127.0.0.1:" + std::to_string(server_.Port());
    context_.settings.crmHost = host;
    context_.settings.ecrmHost = host;
    context_.settings.tradeCardHost = host;
    context_.settings.referenceAccount = "tarnwick";
    // Another name of the same server, so that its sign-in page lies on a host of its own.
    context_.settings.loginHost = "localhost:" + std::to_string(server_.Port());
    server_.Configure([this](standin::MarketplaceOptions& o) {
      o.signInAddress = "http://" + context_.settings.loginHost + "/member/login.jhtml?redirect=crm";
    });
    context_.controls = &controls_;
    context_.hiddenBrowser = &browser_;
    context_.pauses = TestPauses();
    controls_.loginName.SetText("seller");
    controls_.threadCount.SetText("10");
    CookieStore::Instance().Clear();
  }

  void TearDown() override {
    // Threads of a run that a test left behind must be gone before the controls go.
    controls_.threadCount.SetText("1000");
    EXPECT_TRUE(WaitForRunThreads(context_, 60000000));
  }

  void SignIn() { ASSERT_TRUE(SignInAt("127.0.0.1:" + std::to_string(server_.Port()))); }

  // Appends rows as the import does: number, Wangwang ID (given in UTF-8, stored local).
  void AddBuyers(const std::vector<std::string>& utf8Ids) {
    for (const std::string& id : utf8Ids) {
      controls_.buyerList.AppendImportedRow({std::to_string(controls_.buyerList.RowCount() + 1), Local(id), ""});
    }
  }

  // An entry "name&*id|" as the tag fetch puts it in the box, with its tag.
  void SelectTag(const std::string& utf8Item) {
    const std::string item = Local(utf8Item);
    controls_.tagBox.InsertItem(0, item, {item.substr(0, item.rfind("&*")), GroupingIdOfTag(item)});
    controls_.tagBox.SetCurrentIndex(0);
  }

  // The stand-in's four tags and the box as the fetch fills it: 老客户, VIP会员, 新客户,
  // 回头客 (by ID, 1001-1004), with VIP会员 picked.
  static const std::map<std::string, std::string>& FourTagNames() {
    static const std::map<std::string, std::string> names = {
        {"1001", "老客户"}, {"1002", "VIP会员"}, {"1003", "新客户"}, {"1004", "回头客"}};
    return names;
  }
  void OfferFourTagsWithVipPicked() {
    server_.Configure([](standin::MarketplaceOptions& o) {
      o.tags = "1001:老客户|1002:VIP会员|1003:新客户|1004:回头客";
    });
    for (const auto& [id, name] : FourTagNames()) {
      controls_.tagBox.InsertItem(-1, Local(name + "&*" + id + "|"), {Local(name), id});
    }
    controls_.tagBox.SetCurrentIndex(1);
  }

  void SetRule(const std::string& utf8Id, standin::BuyerRule rule) {
    server_.Configure([&](standin::MarketplaceOptions& o) { o.buyers[utf8Id] = rule; });
  }

  // Starts a run and waits for its "处理完毕" and for every thread of it to end.
  void RunToEnd(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    StartRun(context_);
    ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, limit));
    ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  }

  std::string Cell(int row, int cell) const { return controls_.buyerList.CellText(row, cell); }

  // The request log's entries for one path, with their arrival times.
  std::vector<standin::LoggedRequest> Requests(const std::string& path) const {
    std::vector<standin::LoggedRequest> out;
    for (const auto& entry : server_.RequestLog()) {
      if (entry.target.substr(0, entry.target.find('?')) == path) out.push_back(entry);
    }
    return out;
  }

  RecordingDesktop desktop_;
  RecordingBrowser browser_;
  MainWindowControls controls_;
  standin::MarketplaceServer server_;
  CrmContext context_;
};

inline constexpr const char* kTradeCard = "/tradecard/nameCard.htm";
inline constexpr const char* kMemberUpdate = "/wangwang/updateMemberInfo.do";
inline constexpr const char* kMemberGroup = "/member/resultMessage.htm";

}  // namespace marlowen::test
