#pragma once

// The maker's notice page: the entries read from it, the pop-up switch and the version
// number as the gate reads it.

#include <string>

namespace marlowen {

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

}  // namespace marlowen
