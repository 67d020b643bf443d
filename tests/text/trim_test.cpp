#include <gtest/gtest.h>

#include "text/gbk_chars.h"
#include "text/trim.h"

namespace marlowen {
namespace {

TEST(TrimLocalSpaces, AsciiAndFullWidthSpacesOnly) {
  EXPECT_EQ(TrimLocalSpaces(" \xA1\xA1 a b\xA1\xA1  "), "a b");
  EXPECT_EQ(TrimLocalSpaces("\t a \r\n"), "\t a \r\n");
  EXPECT_EQ(TrimLocalSpaces("\xA1\xA1\xA1\xA1 "), "");
  // B0 A1 is one character whose second byte is not the start of a full-width space.
  EXPECT_EQ(TrimLocalSpaces("\xB0\xA1\xA1"), "\xB0\xA1\xA1");
}

// Each kind of text keeps its own blanks and its own walk: a local text never loses the
// second byte of a character, a UTF-8 or byte text is taken byte by byte.
TEST(TrimBlanks, EachKindOfTextByItsOwnBlanksAndWalk) {
  struct Case {
    const char* name;
    std::string_view trimmed;
    std::string_view expected;
  };
  const Case cases[] = {
      {"cookie parts: spaces and tabs", TrimSpacesAndTabs(" \ta=b \t"), "a=b"},
      {"cookie parts: other white space stays", TrimSpacesAndTabs("\r a\n"), "\r a\n"},
      {"cookie parts: a byte over 0x80 leads no character", TrimSpacesAndTabs("\xE9 "), "\xE9"},
      {"local spaces: a lead byte takes the space after it", TrimLocalSpaces("\xE9 "), "\xE9 "},
      {"local spaces: a lone lead byte at the end", TrimLocalSpaces(" \xB0"), "\xB0"},
      {"white space, local", TrimWhiteSpace("\xA1\xA1\t\v\f\r\n ab\xA1\xA1", false), "ab"},
      {"white space, local: B0 A1 A1 is no space", TrimWhiteSpace("\xB0\xA1\xA1", false), "\xB0\xA1\xA1"},
      {"white space, UTF-8", TrimWhiteSpace("\xE3\x80\x80 \xE4\xB8\xAD\xE3\x80\x80\n", true), "\xE4\xB8\xAD"},
      {"white space, UTF-8: A1 A1 is no space there", TrimWhiteSpace("\xA1\xA1" "a", true), "\xA1\xA1" "a"},
      {"all blank", TrimWhiteSpace(" \xE3\x80\x80 ", true), ""},
      {"empty", TrimWhiteSpace("", false), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.trimmed, c.expected) << c.name;
}

// The last byte of a text may be a lead byte without its trail: it counts as a character
// of one byte, and no walk reads past the end.
TEST(GbkChars, WholeCharactersWithinALimit) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t fits;
  };
  const Case cases[] = {
      {"abc", 2, 2},
      {"a\xB0\xA1" "b", 2, 1},   // the character would be split
      {"a\xB0\xA1" "b", 3, 3},
      {"ab\xB0", 3, 3},          // a lone lead byte at the end
      {"ab\xB0", 2, 2},
      {"\xB0\xA1", 1, 0},
      {"", 5, 0},
      {"abc", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WholeGbkCharsWithin(c.text, c.limit), c.fits) << c.text << " within " << c.limit;
  }
  EXPECT_EQ(GbkCharLength("a\xB0", 1), 1u);
  EXPECT_EQ(GbkCharLength("\xB0\x41", 0), 2u);
}

// A trail byte may be an ASCII letter (0x41..0x5A): it belongs to its character and keeps
// its case, while the letters that stand alone fold.
TEST(GbkChars, AsciiLowerLeavesTrailBytesAlone) {
  EXPECT_EQ(GbkAsciiLower("AB\x81\x41" "C\xB0"), "ab\x81\x41" "c\xB0");
}

}  // namespace
}  // namespace marlowen
