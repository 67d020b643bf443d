/*
 * Pins the byte-for-byte results of converting between UTF-8, UTF-16 and code page 936. Most tests
 * walk a table of named inputs through one converter, and the name is printed when a result
 * differs. Utf8ToLocal and Utf8BytesToLocal agree on plain text but part on combining marks: the
 * first leaves e plus acute as "e?", the second folds it into one character. The last test repeats
 * such conversions on several threads at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "text/bytes.h"
#include "text/code_page.h"

namespace marlowen {
namespace {

const std::string kZhongWenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
const std::string kZhongWenGbk = "\xD6\xD0\xCE\xC4";

// The input is a std::string so that a case can carry a zero byte, which needs the constructor
// with a length; a bare literal would already stop there.
struct ConversionCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(Utf8ToLocal, Cases) {
  // A hex escape takes in every hex digit after it, so a literal followed by "b" is split in two.
  // GBK bytes read as UTF-8 give one '?' for each of the four bytes.
  const ConversionCase cases[] = {
      {"empty", "", ""},
      {"ASCII unchanged", "Marlowen 1.7, id=42&x", "Marlowen 1.7, id=42&x"},
      {"Chinese", kZhongWenUtf8, kZhongWenGbk},
      {"euro sign is 0x80 in Microsoft's table", "\xE2\x82\xAC", "\x80"},
      {"Korean syllable is not in the code page", "a\xEA\xB0\x80" "b", "a?b"},
      {"GBK bytes are not UTF-8 and are replaced", kZhongWenGbk, "????"},
      {"combining mark stays separate", "e\xCC\x81", "e?"},
      {"compatibility ideograph keeps its own code", "\xEF\xA4\xAC", "\xFD\x9C"},
      {"ends at a zero byte", std::string("ab\0cd", 5), "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToLocal(c.input), c.expected) << c.name;
}

TEST(LocalToUtf8, Cases) {
  const ConversionCase cases[] = {
      {"empty", "", ""},
      {"ASCII unchanged", "Marlowen 1.7, id=42&x", "Marlowen 1.7, id=42&x"},
      {"Chinese", kZhongWenGbk, kZhongWenUtf8},
      {"euro sign", "\x80", "\xE2\x82\xAC"},
      {"full-width digit", "\xA3\xB1", "\xEF\xBC\x91"},
      {"ends at a zero byte", std::string("ab\0cd", 5), "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalToUtf8(c.input), c.expected) << c.name;
}

// The exact replacement is left open: "a", the space and "b" make three bytes, so a longer result
// shows that something stands for the broken ones.
TEST(LocalToUtf8, InvalidGbkIsReplacedWithoutLosingTheRest) {
  // A lead byte followed by an ASCII byte outside the trail range, and a lone lead at the end.
  const std::string converted = LocalToUtf8("a\x81\x20" "b\xD6");
  EXPECT_EQ(converted.front(), 'a');
  EXPECT_NE(converted.find(" b"), std::string::npos) << converted;
  EXPECT_GT(converted.size(), 3u);
  EXPECT_EQ(Utf8ToLocal(converted).substr(0, 1), "a");
}

TEST(Utf8BytesToLocal, Cases) {
  // The cut-off case keeps 中 and two of the three bytes of 文, which together become a single '?'.
  const ConversionCase cases[] = {
      {"empty", "", ""},
      {"Chinese", kZhongWenUtf8, kZhongWenGbk},
      {"e with a combining acute folds into one character", "e\xCC\x81", "\xA8\xA6"},
      {"two marks fold step by step", "u\xCC\x88\xCC\x81", "\xA8\xB6"},  // u + diaeresis + acute
      {"mark without a composite stays separate", "x\xCC\x81", "x?"},
      {"mark at the start has no base", "\xCC\x81" "a", "?a"},
      {"compatibility ideograph is not normalised", "\xEF\xA4\xAC", "\xFD\x9C"},
      {"kana with a combining voiced mark", "\xE3\x81\x8B\xE3\x82\x99", "\xA4\xAC"},  // か + ゙ = が
      {"cut-off last character", kZhongWenUtf8.substr(0, 5), "\xD6\xD0?"},
      {"lone lead byte at the end", "ab\xE4", "ab?"},
      {"invalid byte in the middle", "a\xFF" "b", "a?b"},
      {"ends at the first zero byte", std::string("ab\0cd", 5), "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8BytesToLocal(TextToBytes(c.input)), c.expected) << c.name;
}

TEST(Utf16, CodePagesAndDefaults) {
  // The defaults differ by direction: without a code page ToUtf16 reads UTF-8, while FromUtf16
  // writes 936.
  EXPECT_EQ(ToUtf16(kZhongWenUtf8), u"中文");
  EXPECT_EQ(ToUtf16(kZhongWenGbk, 936), u"中文");
  EXPECT_EQ(FromUtf16(u"中文"), kZhongWenGbk) << "code page 0 is 936";
  EXPECT_EQ(FromUtf16(u"中文", 936), kZhongWenGbk);
  EXPECT_EQ(FromUtf16(u"中文", 65001), kZhongWenUtf8);
  // 950 is Microsoft's Big5, with the euro sign at A3 E1.
  EXPECT_EQ(FromUtf16(u"中€", 950), "\xA4\xA4\xA3\xE1");
  EXPECT_EQ(ToUtf16("\xA4\xA4\xA3\xE1", 950), u"中€");
  EXPECT_EQ(FromUtf16(std::u16string(u"ab\0cd", 5), 936), "ab");
  EXPECT_EQ(FromUtf16(u"a\xD800" "b", 65001), "a\xEF\xBF\xBD" "b") << "lone surrogate";
  EXPECT_EQ(FromUtf16(u"😀", 65001), "\xF0\x9F\x98\x80");
  // An unknown code page gives an empty text in both directions.
  EXPECT_EQ(ToUtf16("abc", 12345), u"") << "unknown code page";
  EXPECT_EQ(FromUtf16(u"abc", 12345), "");
}

TEST(Utf8ToLocal, ManyThreadsConvertAtOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized; each thread counts in its own element, so no
  // lock is needed.
  std::vector<int> wrong(8, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 2000; ++i) {
        if (Utf8ToLocal(kZhongWenUtf8) != kZhongWenGbk) ++wrong[t];
        if (LocalToUtf8(kZhongWenGbk) != kZhongWenUtf8) ++wrong[t];
        if (Utf8BytesToLocal(TextToBytes("e\xCC\x81")) != "\xA8\xA6") ++wrong[t];
      }
    });
  }
  // The counts may be read only after every thread has ended.
  for (auto& thread : threads) thread.join();
  for (const int count : wrong) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace marlowen
