/*
 * Runs the version gate against a local notice server, a fake desktop and a fake window, and
 * checks what a user would have seen. The gate fetches the page, compares the published version
 * with the running one, may prompt, and then either shows the window or opens the download address
 * and destroys the window. On the way it stores the pop-up switch. Prompts reach the fake because
 * constructing a FakeDesktop installs it, so one must exist before the gate runs. The last test
 * calls the prompt function directly.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "notice/fake_desktop.h"
#include "notice/notice_page.h"
#include "notice/version_gate.h"
#include "notice/notice_server.h"
#include "platform/prompt.h"

namespace marlowen {
namespace {

constexpr const char* kUpdatePrompt = "检测已有新版本，是否要更新？";

struct GateCase {
  const char* name;
  std::string page;  // UTF-8
  int answer;        // the button the prompt is answered with, if one is shown
  bool prompts;
  GateOutcome outcome;
  // Addresses that must have been opened. It stays empty for an accepted update whose address is
  // not http or https: the outcome is still kUpdate, but nothing is opened.
  std::vector<std::string> opened;
};

TEST(RunVersionGate, DecidesFromThePublishedVersion) {
  const std::string dl = "更新地址=https://example.test/dl]";
  // The running version is 1.7 in all cases. 1.70000005 is above it by only 0.00000005 and counts
  // as the same, while 1.8 prompts. A full-width V is not taken for the marker, so that page
  // offers no version, but full-width digits after a plain V are read as 1.8.
  const GateCase cases[] = {
      {"same", "新版本号=V1.7]" + dl, box::kButtonOk, false, GateOutcome::kRun, {}},
      {"older", "新版本号=V1.6]" + dl, box::kButtonOk, false, GateOutcome::kRun, {}},
      {"newer, OK", "<b>新版本号=V1.8]</b>" + dl, box::kButtonOk, true, GateOutcome::kUpdate,
       {"https://example.test/dl"}},
      {"newer, Cancel", "新版本号=V1.8]" + dl, box::kButtonCancel, true, GateOutcome::kRun, {}},
      {"lower-case v", dl + "新版本号=v1.8]", box::kButtonOk, true, GateOutcome::kUpdate,
       {"https://example.test/dl"}},
      {"within the margin", "新版本号=V1.70000005]" + dl, box::kButtonOk, false, GateOutcome::kRun, {}},
      {"full-width", "新版本号=Ｖ１．８]" + dl, box::kButtonOk, false, GateOutcome::kRun, {}},
      {"full-width digits", "新版本号=V１．８]" + dl, box::kButtonOk, true, GateOutcome::kUpdate,
       {"https://example.test/dl"}},
      {"no entries", "<html>nothing here</html>", box::kButtonOk, false, GateOutcome::kRun, {}},
      {"address without scheme", "新版本号=V1.8]更新地址=abc]", box::kButtonOk, true,
       GateOutcome::kUpdate, {}},
      {"address of a local program", "新版本号=V1.8]更新地址=file:///usr/bin/xterm]", box::kButtonOk,
       true, GateOutcome::kUpdate, {}},
      {"no address", "新版本号=V1.8]", box::kButtonOk, true, GateOutcome::kUpdate, {}},
  };
  testing::NoticeServer server;
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetPage(c.page);
    // A new desktop for each case, so that neither recorded boxes nor an answer left unused by a
    // case without a prompt reach the next one.
    testing::FakeDesktop desktop;
    desktop.answers.push_back(c.answer);
    testing::FakeWindow window;
    // Hidden and disabled to begin with, so that finding the window visible and enabled later
    // proves that the gate did it.
    window.visible = false;
    window.enabled = false;

    EXPECT_EQ(RunVersionGate(server.Url(), "1.7", window), c.outcome);

    if (c.prompts) {
      ASSERT_EQ(desktop.boxes.size(), 1u);
      EXPECT_EQ(desktop.boxes[0].text, Utf8ToLocal(kUpdatePrompt));
      EXPECT_EQ(desktop.boxes[0].title, Utf8ToLocal("友情提醒"));
      EXPECT_EQ(desktop.boxes[0].type, box::kOkCancel);
    } else {
      EXPECT_TRUE(desktop.boxes.empty());
    }
    EXPECT_EQ(desktop.opened, c.opened);
    const bool runs = c.outcome == GateOutcome::kRun;
    EXPECT_EQ(window.destroyed, !runs);
    EXPECT_EQ(window.visible, runs);
    EXPECT_EQ(window.enabled, runs);
  }
}

TEST(RunVersionGate, StoresThePopUpSwitch) {
  testing::NoticeServer server;
  testing::FakeDesktop desktop;
  testing::FakeWindow window;

  server.SetPage("广告标题=x]广告控制=真]");
  RunVersionGate(server.Url(), "1.7", window);
  EXPECT_TRUE(AdSwitchIsOn());

  server.SetPage("广告控制=假]");
  RunVersionGate(server.Url(), "1.7", window);
  EXPECT_EQ(AdSwitch(), Utf8ToLocal("假"));

  // A page that is not UTF-8 loses its keys, and so does a host that does not answer.
  server.SetPage(Utf8ToLocal("广告控制=真]新版本号=V9]"));
  // V9 would prompt if the key were found; the check for no boxes at the end shows that it was
  // not.
  EXPECT_EQ(RunVersionGate(server.Url(), "1.7", window), GateOutcome::kRun);
  EXPECT_EQ(AdSwitch(), "");
  // Switched on first, so that the empty value below proves that a failed fetch overwrites the old
  // one.
  SetAdSwitch(Utf8ToLocal("真"));
  // The server is gone when the lambda returns, which leaves an address where nothing listens.
  const std::string closed = [] {
    testing::NoticeServer gone;
    return gone.Url();
  }();
  EXPECT_EQ(RunVersionGate(closed, "1.7", window), GateOutcome::kRun);
  EXPECT_EQ(AdSwitch(), "");
  EXPECT_TRUE(desktop.boxes.empty());
}

TEST(RunVersionGate, AnEmptyRunningVersionCountsAsZero) {
  testing::NoticeServer server;
  // 0.5 is newer than 0 but older than 1.7, so a prompt here shows that the empty version was read
  // as 0.
  server.SetPage("新版本号=V0.5]");
  testing::FakeDesktop desktop;
  desktop.answers.push_back(box::kButtonCancel);
  testing::FakeWindow window;
  EXPECT_EQ(RunVersionGate(server.Url(), "", window), GateOutcome::kRun);
  EXPECT_EQ(desktop.boxes.size(), 1u);
}

TEST(ShowPrompt, ReturnsTheButtonMinusOneAndFindsTheOwner) {
  testing::FakeDesktop desktop;
  desktop.windows = {{11, "Other", "", false}, {12, "WTWindow", "", true}, {13, "X", "", true}};
  // OK is button 1 and gives 0, Cancel is 2 and gives 1, and 7 gives 6.
  desktop.answers = {box::kButtonOk, box::kButtonCancel, 7 /* No */};

  EXPECT_EQ(ShowPrompt("q", {.type = box::kOkCancel}), 0);
  EXPECT_EQ(ShowPrompt("q", {.type = box::kOkCancel, .title = "t", .owner = 99}), 1);
  EXPECT_EQ(ShowPrompt("q"), 6);
  ASSERT_EQ(desktop.boxes.size(), 3u);
  EXPECT_EQ(desktop.boxes[0].owner, 12u);  // the first visible window of the process
  EXPECT_EQ(desktop.boxes[0].title, Utf8ToLocal("友情提醒"));
  // An owner that the caller names is used as it stands, even though 99 is not among the windows.
  EXPECT_EQ(desktop.boxes[1].owner, 99u);
  EXPECT_EQ(desktop.boxes[1].title, "t");
  EXPECT_EQ(desktop.boxes[2].type, box::kIconInformation);

  // While every window is hidden, as during start-up, there is no owner.
  desktop.windows = {{12, "WTWindow", "", false}};
  EXPECT_EQ(FindOwnerWindow(getpid()), 0u);
  desktop.windows = {{12, "WTWindow", "", true}};
  EXPECT_EQ(FindOwnerWindow(getpid()), 12u);
  EXPECT_EQ(FindOwnerWindow(getpid() + 1), 0u);
}

}  // namespace
}  // namespace marlowen
