/*
 * Compares the version published on the notice page with the running one and decides whether
 * start-up goes on or ends in an update. The page text is converted to the local code page first,
 * because the entry keys it is searched for are in that code page. The pop-up switch is stored
 * before the comparison, so it is set whichever outcome follows.
 */
#include "notice/fetch.h"
#include "notice/notice_page.h"
#include "notice/version_gate.h"
#include "platform/prompt.h"
#include "text/code_page.h"

namespace marlowen {

GateOutcome RunVersionGate(const std::string& noticePageUrl, const std::string& runningVersion,
                           WindowControl& mainWindow) {
  return RunVersionGateOnPage(FetchUrlBytes(noticePageUrl), runningVersion, mainWindow);
}

GateOutcome RunVersionGateOnPage(const Bytes& noticePage, const std::string& runningVersion,
                                 WindowControl& mainWindow) {
  const std::string page = Utf8ToLocal(BytesToText(noticePage));
  const std::string newest = ReadNoticeEntry(page, NoticeKeys::NewestVersion(), "V");
  const std::string updateAddress = ReadNoticeEntry(page, NoticeKeys::UpdateAddress());
  SetAdSwitch(ReadNoticeEntry(page, NoticeKeys::AdControl()));

  // The margin keeps rounding noise from counting as a newer version. Numbers compare as decimals:
  // "1.3" over "1.2" gives about 0.1 and prompts, while "1.10" reads as 1.1 and stays below "1.9".
  // A missing entry reads as 0, which is never newer than a positive running version.
  if (ReadVersionNumber(newest) - ReadVersionNumber(runningVersion) > kVersionMargin) {
    const int answer = ShowPrompt(Utf8ToLocal("检测已有新版本，是否要更新？"), {.type = box::kOkCancel});
    // The answer is compared with one less than the box number: kButtonOk is 1, so 0 means update.
    if (answer == box::kButtonOk - 1) {
      mainWindow.Destroy();
      // Only a web address goes to the desktop: a page that names a local program or file
      // must never get it started.
      if (IsWebAddress(updateAddress)) CurrentDesktop().OpenAddress(updateAddress);
      return GateOutcome::kUpdate;
    }
  }
  // Reached both without a newer version and after the update was declined.
  mainWindow.Show();
  mainWindow.SetEnabled(true);
  return GateOutcome::kRun;
}

}  // namespace marlowen
