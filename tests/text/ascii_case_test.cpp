#include <gtest/gtest.h>

#include "text/ascii_case.h"

namespace marlowen {
namespace {

// Only A to Z fold: their neighbours '@' and '[', the other case and the bytes of a
// double-byte character (0xC1 0xCB is one) stay as they are; but a trail byte that is an
// 'A' (0xD6 0x41) folds like the letter, since the fold sees bytes, not characters.
TEST(AsciiCase, FoldsOnlyTheLettersAToZ) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char expected = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
    EXPECT_EQ(AsciiLower(c), expected) << "byte " << b;
  }
  EXPECT_EQ(AsciiLower(std::string("@AZ[az\xC1\xCB\xD6" "A")), std::string("@az[az\xC1\xCB\xD6" "a"));
}

TEST(AsciiCase, UpperAndLetterTestCoverOnlyTheAsciiLetters) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    EXPECT_EQ(IsAsciiLetter(c), letter) << "byte " << b;
    EXPECT_EQ(AsciiUpper(c), b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : c) << "byte " << b;
  }
}

TEST(AsciiCase, PrefixAndSuffixIgnoreTheCaseOfTheTextOnly) {
  EXPECT_TRUE(StartsWithIgnoringAsciiCase("HTTPS://a", "https://"));
  EXPECT_TRUE(StartsWithIgnoringAsciiCase("https://", "https://"));
  EXPECT_FALSE(StartsWithIgnoringAsciiCase("https:/", "https://"));
  EXPECT_FALSE(StartsWithIgnoringAsciiCase("hxtps://", "https://"));
  EXPECT_TRUE(EndsWithIgnoringAsciiCase("名单.XLSX", ".xlsx"));
  EXPECT_FALSE(EndsWithIgnoringAsciiCase("名单.xlsx.csv", ".xlsx"));
  EXPECT_FALSE(EndsWithIgnoringAsciiCase("xlsx", ".xlsx"));
  EXPECT_TRUE(EndsWithIgnoringAsciiCase("", ""));
}

}  // namespace
}  // namespace marlowen
