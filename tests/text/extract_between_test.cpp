/*
 * Runs ExtractBetween over a table of texts, then once with its default flags. The function finds
 * an anchor from a start position, looks for the left marker from the anchor on, and returns what
 * lies before the right marker. The start argument goes in as a 1-based position and comes back as
 * that of the result, or as -1 on failure, so both outputs are compared.
 */
#include <gtest/gtest.h>

#include "text/extract_between.h"

namespace marlowen {
namespace {

struct ExtractCase {
  const char* name;
  std::string text;
  // Counted from 1. A start of 2 in "a=1]a=2]" skips the anchor at 1, takes the one at 5 and gives
  // "2" at 7.
  int start;
  std::string anchor;
  std::string left;
  // When false, left is ignored and the result begins right behind the anchor: in "[k=v]" the
  // anchor "k=" covers 2 and 3, so "v" starts at 4.
  bool useLeft;
  std::string right;
  bool ignoreCase;
  bool beginAtAnchor;
  std::string expected;
  // An empty result is not a failure by itself: "k=]" gives "" with 3, while a missing anchor
  // gives "" with -1.
  int expectedStart;
};

// "\xD6\xD0\xCE\xC4" is a two-character GBK word; 0xD6 0x3D is a character whose trail
// byte is "=".
const ExtractCase kExtractCases[] = {
    {"version from the caption", "Marlowen V1.7----Taobao", 0, "V", "V", true, "----", true, false,
     "1.7", 11},
    {"lower-case anchor matches when ignoring case", "marlowen v2.0----", 0, "V", "V", true, "----", true,
     false, "2.0", 11},
    {"case kept when asked", "marlowen v2.0----", 0, "V", "V", true, "----", false, false, "", -1},
    {"grouping ID of a tag item", "\xD6\xD0\xCE\xC4&*987|", 0, "&", "*", true, "|", true, false, "987", 7},
    {"anchor absent", "abc", 1, "x", "b", true, "c", true, false, "", -1},
    {"left marker absent after the anchor", "b=1 anchor", 1, "anchor", "=", true, "]", true, false, "", -1},
    {"right marker absent runs to the end", "<a data-buyerId=\"123", 0, "data-buyerId=", "\"", true, "\">",
     true, false, "123", 18},
    {"right marker right after the left", "k=]", 1, "k", "=", true, "]", true, false, "", 3},
    {"left marker as the last bytes", "key=", 1, "key", "=", true, "]", true, false, "", 5},
    {"begin at the anchor", "[k=v]", 1, "k", "=", true, "]", true, true, "k=v", 2},
    {"anchor serves as left marker", "[k=v]", 1, "k=", "ignored", false, "]", true, false, "v", 4},
    {"anchor serves as left marker, begin at anchor", "[k=v]", 1, "k=", "", false, "]", true, true, "k=v", 2},
    {"only the first anchor counts", "a=1]a=2]", 1, "a", "=", true, "]", true, false, "1", 3},
    {"start skips earlier anchors", "a=1]a=2]", 2, "a", "=", true, "]", true, false, "2", 7},
    {"left marker found beyond a second anchor", "k]k=1]", 1, "k", "=", true, "]", true, false, "1", 5},
    {"left marker only as a trail byte is not found", "k\xD6=v]", 1, "k", "=", true, "]", true, false, "",
     -1},
    {"right marker only as a trail byte is not found", "k=v\xD6]", 1, "k", "=", true, "]", true, false,
     "v\xD6]", 3},
    {"notice entry in GBK", "[\xD0\xC2\xB0\xE6\xB1\xBE\xBA\xC5=V1.8]", 1, "\xD0\xC2\xB0\xE6\xB1\xBE\xBA\xC5=",
     "V", true, "]", true, false, "1.8", 12},
    {"start beyond the text", "k=v]", 99, "k", "=", true, "]", true, false, "", -1},
    {"empty anchor", "k=v]", 1, "", "=", true, "]", true, false, "", -1},
    {"empty left marker", "k=v]", 1, "k", "", true, "]", true, false, "", -1},
    {"empty right marker runs to the end", "k=v]", 1, "k", "=", true, "", true, false, "v]", 3},
    {"empty text", "", 1, "k", "=", true, "]", true, false, "", -1},
};

TEST(ExtractBetween, Cases) {
  for (const auto& c : kExtractCases) {
    // The call writes to start and the table is const, so each case works on a copy.
    int start = c.start;
    EXPECT_EQ(ExtractBetween(c.text, start, c.anchor, c.left, c.useLeft, c.right, c.ignoreCase,
                             c.beginAtAnchor),
              c.expected)
        << c.name;
    EXPECT_EQ(start, c.expectedStart) << c.name;
  }
}

TEST(ExtractBetween, DefaultsIgnoreCaseAndBeginAtAnchor) {
  int start = 1;
  // The lower-case anchor matches "TOKEN_" at 3, and the result begins there in the text's own
  // case, so both omitted flags must default to true.
  EXPECT_EQ(ExtractBetween("x TOKEN_=ab\">", start, "token_", "=", true, "\">"), "TOKEN_=ab");
  EXPECT_EQ(start, 3);
}

}  // namespace
}  // namespace marlowen
