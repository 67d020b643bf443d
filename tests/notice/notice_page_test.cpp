/*
 * Checks the text side of the notice page without any network: reading a version number, cutting
 * an entry out of the page, the pop-up switch and the test for a web address. Literals with
 * Chinese or full-width characters are UTF-8 here and go through Local() first, because the
 * readers work on local text. The switch outlives a single call, so the test sets it before each
 * look.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "notice/fetch.h"
#include "notice/notice_page.h"
#include "support/texts.h"

namespace marlowen {
namespace {

using test::Local;

TEST(ReadVersionNumber, ReadsTheNumberAtTheStartOfTheText) {
  struct Case {
    const char* utf8;
    double expected;
  };
  // Reading stops where the number can no longer go on: "1.8.1" gives 1.8, and "3e+" gives 3
  // because an exponent without digits is dropped. A number too large gives HUGE_VAL.
  const Case cases[] = {
      {"1.7", 1.7},        {"１．８", 1.8},      {"＋２", 2},          {"－1.5", -1.5},
      {" \t1.8abc", 1.8},  {"1.8.1", 1.8},       {"2e1", 20},         {"1.5E-1", 0.15},
      {"3e", 3},           {"3e+", 3},           {".5", 0.5},         {"7.", 7},
      {"", 0},             {"abc", 0},           {"V1.8", 0},         {"-", 0},
      {".", 0},            {"+.e1", 0},          {"1e999", HUGE_VAL}, {"1e-999", 0},
      {"１.7０", 1.7},     {"1．８版", 1.8},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ReadVersionNumber(Local(c.utf8)), c.expected) << c.utf8;
  }
}

TEST(ReadNoticeEntry, TakesTheFirstKeyAndTheNextMarkers) {
  const std::string page = Local(
      "<p>更新地址说明见下=x]</p>广告控制=真]新版本号=v1.8]"
      "更新地址=http://example.test/dl]");
  // An earlier occurrence of the key in other text is the one that counts.
  EXPECT_EQ(ReadNoticeEntry(page, NoticeKeys::UpdateAddress()), "x");
  // The page has a small v and the marker is a capital V: case does not matter, and the value
  // starts after the marker.
  EXPECT_EQ(ReadNoticeEntry(page, NoticeKeys::NewestVersion(), "V"), "1.8");
  EXPECT_EQ(ReadNoticeEntry(page, NoticeKeys::AdControl()), Local("真"));
  EXPECT_EQ(ReadNoticeEntry(page, NoticeKeys::AdTitle()), "");
  // Without a closing bracket the value runs to the end of the page.
  EXPECT_EQ(ReadNoticeEntry(Local("广告控制=真 and more"), NoticeKeys::AdControl()), Local("真 and more"));
  // A key without its left marker after it gives nothing.
  EXPECT_EQ(ReadNoticeEntry(Local("新版本号=1.8]"), NoticeKeys::NewestVersion(), "V"), "");
}

TEST(AdSwitch, IsOnOnlyForTheExactValue) {
  for (const char* value : {"", " 真", "真 ", "假", "真真"}) {
    SetAdSwitch(Local(value));
    EXPECT_FALSE(AdSwitchIsOn()) << value;
  }
  SetAdSwitch(Local("真"));
  EXPECT_TRUE(AdSwitchIsOn());
}

TEST(IsWebAddress, AcceptsOnlyHttpAndHttps) {
  EXPECT_TRUE(IsWebAddress("HTTP://a"));
  EXPECT_TRUE(IsWebAddress("https://a"));
  for (const char* address : {"abc", "file:///bin/sh", "/usr/bin/xterm", "ftp://a", "http:/a", ""}) {
    EXPECT_FALSE(IsWebAddress(address)) << address;
  }
}

}  // namespace
}  // namespace marlowen
