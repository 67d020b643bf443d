/*
 * Tests FindText and ContainsText on double-byte text with a table, a long run of characters and a
 * random comparison against ReferenceFind. Positions count from 1 and -1 means not found. Counting
 * from the start position, a byte from 0x80 up takes the next one with it, so a match may not
 * begin on a byte that was taken this way.
 */
#include <gtest/gtest.h>

#include <random>

#include "text/reference_find.h"
#include "text/find_text.h"

namespace marlowen {
namespace {

struct FindCase {
  const char* name;
  std::string text;
  std::string needle;
  // Values below 1 mean the first byte. The start also fixes where characters begin: in B0 A1 B0
  // A1 the needle A1 B0 is refused from 1 but found from 2.
  int start;
  bool ignoreCase;
  int expected;
};

// 0xB0 0xA1 is one double-byte character; 0xD6 0x41 is one whose trail byte is an "A".
const FindCase kFindCases[] = {
    {"first occurrence", "abcabc", "bc", 1, false, 2},
    {"from a later start", "abcabc", "bc", 3, false, 5},
    {"start exactly on a match", "abcabc", "bc", 5, false, 5},
    {"start zero is the first byte", "abcabc", "ab", 0, false, 1},
    {"negative start is the first byte", "abcabc", "ab", -7, false, 1},
    {"start on the last byte", "abcabc", "c", 6, false, 6},
    {"start one past the end", "abcabc", "c", 7, false, -1},
    {"start far beyond the end", "abc", "a", 1000, false, -1},
    {"needle longer than the rest", "abcabc", "cabc", 4, false, -1},
    {"absent", "abcabc", "x", 1, false, -1},
    {"empty needle", "abc", "", 1, false, -1},
    {"empty text", "", "a", 1, false, -1},
    {"whole text", "abc", "abc", 1, false, 1},
    {"case differs", "xxHELLO", "hello", 1, false, -1},
    {"case ignored", "xxHELLO", "hello", 1, true, 3},
    {"case ignored, mixed", "xxHeLlO", "hElLo", 1, true, 3},
    {"only ASCII letters fold", "x\xC0y", "\xE0", 1, true, -1},
    {"non-letters stay exact when ignoring case", "a[b{c", "{", 1, true, 4},
    {"trail byte never starts a match", "\xD6" "A", "A", 1, false, -1},
    {"trail byte skipped, later single byte found", "\xD6" "AA", "A", 1, true, 3},
    {"needle straddling two characters", "\xB0\xA1\xB0\xA1", "\xA1\xB0", 1, false, -1},
    {"double-byte needle from a later start", "a\xB0\xA1\xB0\xA1", "\xB0\xA1", 4, false, 4},
    {"the parse begins at the start position", "\xB0\xA1\xB0\xA1", "\xA1\xB0", 2, false, 2},
    {"trail-byte letters fold too", "\x81" "a", "\x81" "A", 1, true, 1},
    {"lone lead byte at the end", "ab\xD6", "\xD6", 1, false, 3},
    {"lead byte at the end is not a prefix", "ab\xD6", "\xD6" "A", 1, false, -1},
    {"after an ASCII character the parity starts afresh", "\xB0\xA1" "a\xA1\xB0", "\xA1\xB0", 1, false, 4},
    {"an ASCII byte can be a trail byte", "\xB0\xA1\xB0" "a\xA1\xB0", "\xA1\xB0", 1, false, 5},
};

TEST(FindText, Cases) {
  for (const auto& c : kFindCases) {
    EXPECT_EQ(FindText(c.text, c.needle, c.start, c.ignoreCase), c.expected) << c.name;
  }
}

TEST(FindText, ContainsTextAgrees) {
  EXPECT_TRUE(ContainsText("a\xD6" "Ab", "b"));
  // D6 takes the "A" as its trail byte, so that letter does not stand alone, while the "b" after
  // it does.
  EXPECT_FALSE(ContainsText("a\xD6" "Ab", "A"));
  EXPECT_TRUE(ContainsText("XYZ", "xyz", true));
}

// A long run of double-byte characters in which the needle only occurs straddling two of
// them: every candidate the fast search offers must be refused, far from any ASCII byte.
TEST(FindText, LongDoubleByteRunWithStraddlingCandidates) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "\xB0\xA1";
  EXPECT_EQ(FindText(text, "\xA1\xB0\xA1", 1, false), -1);
  EXPECT_EQ(FindText(text, "\xA1\xB0\xA1", 1, true), -1);
  text += "x";
  // The text is now 10001 bytes long and its last pair covers 9999 and 10000. This needle would
  // start on the trail byte at 10000; the next one starts at 9999, on the lead byte.
  EXPECT_EQ(FindText(text, "\xA1x", 1, false), -1);
  EXPECT_EQ(FindText(text, "\xB0\xA1X", 1, true), 9999);
}

TEST(FindText, AgreesWithByteByByteScanOnRandomText) {
  // A small alphabet so that candidates and near-misses are frequent.
  const std::string alphabet = "aAbB\x41\x61\xB0\xA1\xD6\xFE\x81";
  // The fixed seed repeats the same rounds on every run, so the round number in a failure message
  // can be reproduced.
  std::mt19937 random(20240611);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 40, ' ');
    for (auto& c : text) c = alphabet[random() % alphabet.size()];
    std::string needle;
    // About three rounds in four cut the needle out of the text, so that it does occur there, if
    // perhaps only from a trail byte. The other rounds draw one that may be absent.
    if (!text.empty() && random() % 4 != 0) {
      const std::size_t from = random() % text.size();
      needle = text.substr(from, 1 + random() % 4);
    } else {
      needle.resize(1 + random() % 3);
      for (auto& c : needle) c = alphabet[random() % alphabet.size()];
    }
    // Covers -2 to 41. Texts have at most 39 bytes, so starts before the first byte and past the
    // end both come up.
    const int start = static_cast<int>(random() % 44) - 2;
    const bool ignoreCase = random() % 2 == 0;
    ASSERT_EQ(FindText(text, needle, start, ignoreCase), ReferenceFind(text, needle, start, ignoreCase))
        << "round " << round << " start " << start << " ignoreCase " << ignoreCase;
  }
}

}  // namespace
}  // namespace marlowen
