/*
 * Feeds TextLineReader from callbacks and compares the lines it hands out. A callback returns a
 * byte count, 0 at the end or a negative value on an error, and the loops here ask AtEnd before
 * each NextLine. A line feed ends a line unless it is the second byte of a double-byte character,
 * while 0x1A or a zero byte ends the whole text. The table cases run at several chunk sizes, since
 * the result must not depend on where a read stops.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "text/text_line_reader.h"

namespace marlowen {
namespace {

using Lines = std::vector<std::string>;

// Builds a reader over its own copy of the bytes. The position sits behind a shared pointer, so
// copies of the callback go on from the same place and its const call operator can still advance
// it.
TextLineReader FromBytes(const std::string& bytes, std::size_t chunk) {
  auto fed = std::make_shared<std::size_t>(0);
  return TextLineReader(
      [bytes, fed](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
        // Becomes 0 once all bytes are handed out, which the reader takes as the end of the text.
        const std::size_t n = std::min(capacity, bytes.size() - *fed);
        bytes.copy(buffer, n, *fed);
        *fed += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      chunk);
}

// Asking AtEnd first keeps an empty text apart from an empty line: "" gives no lines, "\n" gives
// one.
Lines ReadAll(TextLineReader& reader) {
  Lines lines;
  while (!reader.AtEnd()) lines.emplace_back(reader.NextLine());
  return lines;
}

struct Case {
  const char* name;
  std::string bytes;
  Lines lines;
  // Number, from 1, of the line where a zero byte ended the text, or 0 if none did. For "a\nb\n\0"
  // it is 3, although only two lines are handed out.
  std::size_t zeroByteLine = 0;
};

// "\xB0\x0A" is a double-byte character whose second byte is a line feed.
const std::vector<Case> kCases = {
    {"crlf lines", "a\r\nb\r\nc\r\n", {"a", "b", "c"}},
    {"no last line feed", "a\r\nb\r\nc", {"a", "b", "c"}},
    {"empty line between ids", "a\n\nb\n", {"a", "", "b"}},
    {"only a line feed", "\n", {""}},
    {"empty text", "", {}},
    {"one carriage return dropped", "a\r\r\nb", {"a\r", "b"}},
    {"carriage return at the very end", "a\r", {"a"}},
    {"lone carriage return inside", "a\rb\n", {"a\rb"}},
    {"spaces and tabs stay", " a\tb \n", {" a\tb "}},
    {"0x1A ends the text", std::string("a\nb\n\x1A" "c\nd\n"), {"a", "b"}},
    {"0x1A inside a line", std::string("a\nb\x1A" "c\n"), {"a", "b"}},
    {"zero byte ends the text", std::string("a\nb\0c\n", 6), {"a", "b"}, 2},
    {"zero byte starts a line", std::string("a\n\0b\n", 5), {"a"}, 2},
    {"zero byte after the last line feed", std::string("a\nb\n\0", 5), {"a", "b"}, 3},
    {"zero byte first", std::string("\0a\n", 3), {}, 1},
    {"line feed as second byte stays", "\xB0\x0A" "x\n\xC4\xE3\n", {"\xB0\x0A" "x", "\xC4\xE3"}},
    {"a line of double-byte characters only", "\xB0\x0A\xB1\x0A\n", {"\xB0\x0A\xB1\x0A"}},
    // A CR LF ends the line whole even after a lead byte: no ID keeps the carriage return.
    {"carriage return of a CR LF goes even as a second byte", "\xB0\x0D\nx", {"\xB0", "x"}},
    {"carriage return as second byte inside a line stays", "\xB0\x0Dx\n", {"\xB0\x0Dx"}},
    {"lead byte last in the file", "ab\xB0", {"ab\xB0"}},
    {"lead byte before zero", std::string("ab\xB0\0\nc", 6), {"ab\xB0"}, 1},
    {"zero byte as second byte", std::string("a\n\xB0\0", 4), {"a", "\xB0"}, 2},
    {"lead byte before 0x1A", std::string("ab\xB0\x1A\nc"), {"ab\xB0"}},
    {"invalid GBK passes unchanged", "\xFF\xFF\x80\x41\n\x81", {"\xFF\xFF\x80\x41", "\x81"}},
};

TEST(TextLineReader, ReadsLinesByTheBuyerFileRulesWhateverTheChunkSize) {
  for (const Case& c : kCases) {
    // Chunks of one byte part CR from LF and a lead byte from its trail byte; 4096 is larger than
    // any case.
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 4096u}) {
      TextLineReader reader = FromBytes(c.bytes, chunk);
      EXPECT_EQ(ReadAll(reader), c.lines) << c.name << ", chunks of " << chunk;
      // Ending at 0x1A or a zero byte does not count as a read error.
      EXPECT_FALSE(reader.Failed()) << c.name;
      EXPECT_EQ(reader.ZeroByteLine(), c.zeroByteLine) << c.name << ", chunks of " << chunk;
    }
  }
}

TEST(TextLineReader, ReadErrorEndsTheTextWithTheLinesReadSoFar) {
  int calls = 0;
  TextLineReader reader(
      [&calls](char* buffer, std::size_t) -> std::ptrdiff_t {
        if (calls++ > 0) return -1;
        // The text is exactly 8 bytes, the chunk size passed below, so the two must change
        // together.
        std::string("a\nb\npart").copy(buffer, 8);
        return 8;
      },
      8);
  // "part" has no line feed, yet the error ends it as a normal end of text would; only Failed
  // tells the two apart.
  EXPECT_EQ(ReadAll(reader), (Lines{"a", "b", "part"}));
  EXPECT_TRUE(reader.Failed());
}

struct CutCase {
  const char* name;
  std::string bytes;
  // Counts bytes without the line's CR LF. With 2, "a" B0 A1 "b" keeps only "a", because the whole
  // character would need 3.
  std::size_t limit;
  std::vector<std::pair<std::string, bool>> lines;  // line, cut
};

// "\xB0\xA1" is one double-byte character.
const std::vector<CutCase> kCutCases = {
    {"longer line keeps its start", "abcdef\nxy\n", 3, {{"abc", true}, {"xy", false}}},
    {"exactly the limit", "abc\n", 3, {{"abc", false}}},
    {"carriage return past the limit is dropped, not cut", "abc\r\n", 3, {{"abc", false}}},
    {"one byte over with a carriage return", "abcd\r\n", 3, {{"abc", true}}},
    {"no double-byte character is split", "a\xB0\xA1" "b\n", 2, {{"a", true}}},
    {"a line feed inside a dropped character does not end the line",
     "abc\xB0\x0A" "def\nnx\n", 2, {{"ab", true}, {"nx", false}}},
    {"a cut line ended by 0x1A ends the text", std::string("abcdef\x1A" "gh\n"), 2, {{"ab", true}}},
    {"a cut last line without a line feed", "ab\nabcdefgh", 4, {{"ab", false}, {"abcd", true}}},
    {"a limit of nothing", "ab\n\n", 0, {{"", true}, {"", false}}},
};

TEST(TextLineReader, LinesOverTheLimitKeepTheirStartAndTheNextLineIsWhole) {
  for (const CutCase& c : kCutCases) {
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 4096u}) {
      TextLineReader reader = FromBytes(c.bytes, chunk);
      reader.SetLineLimit(c.limit);
      std::vector<std::pair<std::string, bool>> lines;
      while (!reader.AtEnd()) {
        // NextLine gets a statement of its own because the order in which call arguments are
        // evaluated is not fixed: LastLineCut speaks of the latest line and must be asked after
        // it.
        std::string line(reader.NextLine());
        lines.emplace_back(line, reader.LastLineCut());
      }
      EXPECT_EQ(lines, c.lines) << c.name << ", chunks of " << chunk;
    }
  }
}

// Peak resident memory since the last reset, in KiB.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is six characters long; stol skips the blanks before the number and stops at the
    // unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  // Reached when the file or the entry is not there; the caller's ASSERT_GT then stops the test.
  return -1;
}

TEST(TextLineReader, AnEndlessLineCostsTheLimitNotTheLine) {
  // 256 MiB of one line, made up as it is read, then an ordinary one.
  constexpr std::size_t kLineBytes = std::size_t{256} << 20;
  std::size_t fed = 0;
  TextLineReader reader([&fed](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
    const std::string tail = "\nnext\n";
    if (fed < kLineBytes) {
      // Stops exactly at the end of the long line, so the tail begins with its first byte in a
      // later call.
      const std::size_t n = std::min(capacity, kLineBytes - fed);
      std::memset(buffer, 'x', n);
      fed += n;
      return static_cast<std::ptrdiff_t>(n);
    }
    // The tail may take several calls. Once its six bytes are out this is 0 and the text ends.
    const std::size_t n = std::min(capacity, kLineBytes + tail.size() - fed);
    tail.copy(buffer, n, fed - kLineBytes);
    fed += n;
    return static_cast<std::ptrdiff_t>(n);
  });
  reader.SetLineLimit(1024);
  // The unnamed stream closes at the end of the statement, so the reset is written before the peak
  // is read below.
  std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak from what is resident now
  const long peakBefore = PeakResidentKiB();
  ASSERT_GT(peakBefore, 0);
  // Has to run through all 256 MiB to find the line feed, while only 1024 bytes are to be kept.
  std::string first(reader.NextLine());
  EXPECT_TRUE(reader.LastLineCut());
  EXPECT_EQ(first, std::string(1024, 'x'));
  EXPECT_EQ(reader.NextLine(), "next");
  EXPECT_FALSE(reader.LastLineCut());
  EXPECT_TRUE(reader.AtEnd());
  // Allows 32 MiB of growth, an eighth of the line, so holding the whole line would fail.
  EXPECT_LT(PeakResidentKiB() - peakBefore, 32 * 1024) << "the line was held in memory";
}

}  // namespace
}  // namespace marlowen
