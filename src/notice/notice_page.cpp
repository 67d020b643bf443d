#include <cctype>
#include <charconv>
#include <cmath>

#include "notice/notice_page.h"
#include "text/ascii_case.h"
#include "text/code_page.h"
#include "text/extract_between.h"

namespace marlowen {

namespace {

std::string& AdSwitchValue() {
  static std::string value;
  return value;
}

// Full-width digits, signs and the full-width point in code page 936 are A3 followed by
// the ASCII code + 0x80; every other double-byte character stays as it is (and ends the
// number).
std::string AsciiFromFullWidth(const std::string& local) {
  std::string out;
  out.reserve(local.size());
  for (size_t i = 0; i < local.size(); ++i) {
    const auto lead = static_cast<unsigned char>(local[i]);
    if (lead < 0x81 || i + 1 == local.size()) {
      out += local[i];
      continue;
    }
    const auto trail = static_cast<unsigned char>(local[i + 1]);
    const char ascii = static_cast<char>(trail - 0x80);
    if (lead == 0xA3 && (std::isdigit(static_cast<unsigned char>(ascii)) || ascii == '+' ||
                         ascii == '-' || ascii == '.')) {
      out += ascii;
    } else {
      out += local.substr(i, 2);
    }
    ++i;
  }
  return out;
}

}  // namespace

const std::string& NoticeKeys::NewestVersion() {
  static const std::string key = Utf8ToLocal("新版本号=");
  return key;
}
const std::string& NoticeKeys::UpdateAddress() {
  static const std::string key = Utf8ToLocal("更新地址");
  return key;
}
const std::string& NoticeKeys::AdControl() {
  static const std::string key = Utf8ToLocal("广告控制");
  return key;
}
const std::string& NoticeKeys::AdTitle() {
  static const std::string key = Utf8ToLocal("广告标题");
  return key;
}
const std::string& NoticeKeys::AdContent() {
  static const std::string key = Utf8ToLocal("广告内容");
  return key;
}

std::string ReadNoticeEntry(const std::string& pageText, const std::string& key,
                            const std::string& leftMarker) {
  return TextAfterMarker(pageText, 1, key, leftMarker, "]");
}

const std::string& AdSwitch() { return AdSwitchValue(); }
void SetAdSwitch(const std::string& value) { AdSwitchValue() = value; }
bool AdSwitchIsOn() {
  static const std::string on = Utf8ToLocal("真");
  return AdSwitch() == on;
}

double ReadVersionNumber(const std::string& localText) {
  const std::string text = AsciiFromFullWidth(localText);
  size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;

  // Find the end of the longest prefix of the form [sign] digits [. digits] [e [sign] digits].
  const size_t numberStart = pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  size_t digits = 0;
  auto skipDigits = [&] {
    size_t n = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos, ++n;
    return n;
  };
  digits += skipDigits();
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    digits += skipDigits();
  }
  if (digits == 0) return 0;
  size_t end = pos;
  bool negativeExponent = false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negativeExponent = text[pos++] == '-';
    if (skipDigits() > 0) end = pos;
  }

  // from_chars takes no leading '+' and reads the same in every locale.
  size_t first = numberStart;
  const bool negative = text[first] == '-';
  if (text[first] == '+' || text[first] == '-') ++first;
  double value = 0;
  const auto result = std::from_chars(text.data() + first, text.data() + end, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond a double: what counts for the gate is only whether it is huge or tiny.
    value = negativeExponent ? 0.0 : HUGE_VAL;
  }
  return negative ? -value : value;
}

}  // namespace marlowen
