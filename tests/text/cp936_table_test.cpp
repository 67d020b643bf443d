/*
 * Checks the code page 936 conversions against a reference table read from the file
 * CP936_REFERENCE names. Codes that have a character must convert to it and back unchanged, and
 * single bytes without one must turn into a replacement. Both tests read the table afresh.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "text/code_page.h"

namespace marlowen {
namespace {

struct Entry {
  std::string bytes;
  int code = -1;  // -1: no character for these bytes
};

// The table that the build writes with Perl's Encode, which follows Microsoft's code page
// 936 as Windows converts it.
std::vector<Entry> ReferenceTable() {
  std::vector<Entry> table;
  std::ifstream in(CP936_REFERENCE);
  std::string hex, code;
  // A line holds the bytes in hex, then the code in hex or "-": "D6D0 4E2D" becomes the bytes D6
  // D0 with code 0x4E2D. A file that cannot be opened gives an empty table.
  while (in >> hex >> code) {
    Entry entry;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      entry.bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    if (code != "-") entry.code = std::stoi(code, nullptr, 16);
    table.push_back(entry);
  }
  return table;
}

std::string Hex(const std::string& bytes) {
  std::ostringstream out;
  // The unsigned type keeps bytes from 0x80 up from turning negative, and int makes the stream
  // print a number, not a character.
  for (const unsigned char b : bytes) out << std::hex << std::uppercase << (b < 16 ? "0" : "") << int{b};
  return out.str();
}

std::string Hex(const std::u16string& units) {
  std::ostringstream out;
  for (const char16_t u : units) out << std::hex << std::uppercase << "U+" << int{u} << " ";
  return out.str();
}

TEST(CodePage936, EveryCodeMatchesMicrosoftsTableBothWays) {
  const std::vector<Entry> table = ReferenceTable();
  // 256 single bytes plus 126 lead bytes with 190 trail bytes each, 24196 entries.
  ASSERT_EQ(table.size(), 256u + 126u * 190u) << "reference table " << CP936_REFERENCE;
  int mapped = 0;
  std::vector<std::string> wrong;
  for (const Entry& entry : table) {
    if (entry.bytes == std::string(1, '\0')) continue;  // a text ends at its zero byte
    if (entry.code == -1) continue;                     // lone lead bytes: below
    ++mapped;
    const std::u16string character(1, static_cast<char16_t>(entry.code));
    const std::u16string decoded = ToUtf16(entry.bytes, 936);
    const std::string encoded = FromUtf16(character, 936);
    if (decoded != character || encoded != entry.bytes) {
      wrong.push_back(Hex(entry.bytes) + " decodes to " + Hex(decoded) + "encodes back to " + Hex(encoded));
    }
  }
  // The zero byte and the 126 lone leads drop out, leaving 129 single bytes and 23940 pairs.
  EXPECT_EQ(mapped, 255 - 126 + 126 * 190);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " codes differ, first: " << (wrong.empty() ? "" : wrong.front());
}

TEST(CodePage936, LoneLeadBytesAreReplaced) {
  for (const Entry& entry : ReferenceTable()) {
    if (entry.bytes.size() != 1 || entry.code != -1) continue;
    const std::string text = "a" + entry.bytes;
    EXPECT_EQ(LocalToUtf8(text), "a\xEF\xBF\xBD") << Hex(entry.bytes);
    // The replacement character U+FFFD has no code in 936, so the way back gives '?'.
    EXPECT_EQ(Utf8ToLocal(LocalToUtf8(text)), "a?") << Hex(entry.bytes);
  }
}

}  // namespace
}  // namespace marlowen
