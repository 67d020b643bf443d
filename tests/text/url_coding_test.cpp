/*
 * Tests the URL encoders and the decoder on GBK text. UrlEncode escapes the bytes as they are,
 * UrlEncodeUtf8 escapes their UTF-8 form, and UrlDecode turns escaped UTF-8 back into GBK. The
 * encoders also run the thread's message pump, which is counted at the end.
 */
#include <gtest/gtest.h>

#include "platform/message_pump.h"
#include "text/url_coding.h"

namespace marlowen {
namespace {

struct EncodeCase {
  std::string text;
  // When false, every byte is escaped, so "abc" becomes "%61%62%63". When true, letters, digits
  // and a few marks such as "-" and "/" stay, but "_" and "~" do not.
  bool keepLiterals;
  std::string expected;
};

TEST(UrlEncode, Cases) {
  const EncodeCase cases[] = {
      {"", false, ""},
      {"", true, ""},
      {"abc", false, "%61%62%63"},
      {"abc", true, "abc"},
      {"a_b-c/1,2.x~", true, "a%5Fb-c/1,2.x%7E"},
      {"\t", true, "%09"},
      {" ", false, "%20"},
      {" ", true, "%20"},
      {"+", true, "%2B"},
      {"AZaz09", true, "AZaz09"},
      {"@[`{+:", true, "%40%5B%60%7B%2B%3A"},  // neighbours of the literal ranges
      {"\xD6\xD0", false, "%D6%D0"},
      {"\xD6\xD0", true, "%D6%D0"},
      {"\xFF\x80\x01", true, "%FF%80%01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UrlEncode(c.text, c.keepLiterals), c.expected) << c.text << " " << c.keepLiterals;
  }
}

TEST(UrlEncodeUtf8, EncodesTheUtf8Form) {
  EXPECT_EQ(UrlEncodeUtf8("\xD6\xD0"), "%E4%B8%AD");
  EXPECT_EQ(UrlEncodeUtf8("\xD6\xD0" "a1", true), "%E4%B8%ADa1");
  EXPECT_EQ(UrlEncodeUtf8(""), "");
}

TEST(UrlDecode, Cases) {
  // In "a%4" the missing digit counts as 0, which makes 0x40, "@". In "a%%41" the first "%" takes
  // "%4" as 0 and 4, and "1" is left over. "a%" makes a zero byte, dropped as in "x%00y".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"%E4%B8%AD", "\xD6\xD0"},
      {"%e4%b8%ad", "\xD6\xD0"},
      {"a+b%2Bc", "a+b+c"},
      {"x%00y", "xy"},
      {"%25", "%"},
      {"%2541", "%41"},
      {"plain text", "plain text"},
      {"\xE4\xB8\xAD%E6%96%87", "\xD6\xD0\xCE\xC4"},
      {"GBK passes as bytes and is then replaced: \xD6\xD0", "GBK passes as bytes and is then replaced: ??"},
      // Broken escapes still take the two bytes after "%"; a non-digit counts as 0.
      {"a%4", "a@"},
      {"a%", "a"},
      {"a%G1b", "a\x01" "b"},
      {"a%%41", "a\x04" "1"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(UrlDecode(text), expected) << text;
}

// Only UrlEncodeUtf8 is reversed here, since the decoder reads the escaped bytes as UTF-8.
TEST(UrlDecode, ReversesTheEncoders) {
  const std::string local = "Wang \xCD\xFA_01~/,x";
  EXPECT_EQ(UrlDecode(UrlEncodeUtf8(local)), local);
  EXPECT_EQ(UrlDecode(UrlEncodeUtf8(local, true)), local);
}

class CountingPump final : public MessagePump {
 public:
  void ProcessPending() override { ++calls; }
  void DispatchUntil(const WaitEvent*, SteadyClock::time_point) override {}
  int calls = 0;
};

TEST(UrlEncode, LetsPendingMessagesRunOncePerByte) {
  CountingPump pump;
  SetThreadMessagePump(&pump);
  UrlEncode("abc", true);
  // The count is never reset: three for "abc", six after the next call.
  EXPECT_EQ(pump.calls, 3);
  UrlEncodeUtf8("\xD6\xD0");  // three UTF-8 bytes
  EXPECT_EQ(pump.calls, 6);
  UrlDecode("%41%42");
  EXPECT_EQ(pump.calls, 6) << "the decoder does not pump";
  // The pump lives only in this test, so the thread must let go of its address before it is
  // destroyed.
  SetThreadMessagePump(nullptr);
}

}  // namespace
}  // namespace marlowen
