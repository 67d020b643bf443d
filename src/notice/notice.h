#pragma once

// The maker's notice page: the plain fetch that reads it (and the status picture), the
// entries read from it, the pop-up switch and the version gate that start-up runs.

#include <chrono>
#include <string>

#include "platform/desktop.h"
#include "text/text.h"

namespace marlowen {

// --- the plain fetch ---------------------------------------------------------------------
// A fetch that never finishes would keep the hidden main window hidden for good, so every
// fetch ends after this long at the latest, with what had arrived by then.
inline constexpr std::chrono::milliseconds kFetchDeadline{15000};

// GETs an http or https address on one handle kept for the process and returns the body,
// whatever the status. Blocks the calling thread without dispatching its messages. A
// failure before the body gives empty bytes; a failure while reading gives what arrived.
Bytes FetchUrlBytes(const std::string& url, std::chrono::milliseconds deadline = kFetchDeadline);

// The same fetch on a thread of its own while the calling thread's messages keep flowing,
// as a web request waits, so a window that fetches keeps answering the seller. Ends by
// the same deadline; what had not arrived by then is not waited for.
Bytes FetchUrlBytesPumping(const std::string& url, std::chrono::milliseconds deadline = kFetchDeadline);

// True when the address begins with "http://" or "https://", letter case ignored.
bool IsWebAddress(const std::string& address);

// --- the notice page ---------------------------------------------------------------------
// Keys of the page's entries, in the local code page.
struct NoticeKeys {
  static const std::string& NewestVersion();  // "新版本号=", left marker "V"
  static const std::string& UpdateAddress();  // "更新地址", left marker "="
  static const std::string& AdControl();      // "广告控制", left marker "="
  static const std::string& AdTitle();        // "广告标题", left marker "="
  static const std::string& AdContent();      // "广告内容", left marker "="
};

// The value of the first entry with `key` in the local page text: from the first
// `leftMarker` at or after the key up to the next "]" (or the end of the text); empty when
// the key or the marker is missing. Case is ignored, as for every marker search.
std::string ReadNoticeEntry(const std::string& pageText, const std::string& key,
                            const std::string& leftMarker = "=");

// The pop-up switch read from the page at start-up (local text); empty until then.
const std::string& AdSwitch();
void SetAdSwitch(const std::string& value);
// True only for the exact value "真".
bool AdSwitchIsOn();

// A version number as the gate reads it: full-width digits, signs and points count as
// their ASCII forms; then the decimal number at the start (blanks skipped, optional
// sign, digits with at most one point, optional exponent); 0 when there is none.
double ReadVersionNumber(const std::string& localText);

// --- the version gate --------------------------------------------------------------------
enum class GateOutcome { kRun, kUpdate };

inline constexpr double kVersionMargin = 0.0000001;

// Fetches the notice page, stores the pop-up switch and, when a newer version is
// published, asks whether to update. Update: the window is destroyed and an http or https
// update address is handed to the desktop. Run: the window is shown and enabled.
GateOutcome RunVersionGate(const std::string& noticePageUrl, const std::string& runningVersion,
                           WindowControl& mainWindow);
// The same over the page's bytes, fetched beforehand.
GateOutcome RunVersionGateOnPage(const Bytes& noticePage, const std::string& runningVersion,
                                 WindowControl& mainWindow);

}  // namespace marlowen
