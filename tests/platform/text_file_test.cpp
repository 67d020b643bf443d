#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text_file.h"

namespace marlowen {
namespace {

using Lines = std::vector<std::string>;

TextLineReader FromBytes(const std::string& bytes, std::size_t chunk) {
  auto fed = std::make_shared<std::size_t>(0);
  return TextLineReader(
      [bytes, fed](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
        const std::size_t n = std::min(capacity, bytes.size() - *fed);
        bytes.copy(buffer, n, *fed);
        *fed += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      chunk);
}

Lines ReadAll(TextLineReader& reader) {
  Lines lines;
  while (!reader.AtEnd()) lines.emplace_back(reader.NextLine());
  return lines;
}

struct Case {
  const char* name;
  std::string bytes;
  Lines lines;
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
    {"zero byte ends the text", std::string("a\nb\0c\n", 6), {"a", "b"}},
    {"zero byte first", std::string("\0a\n", 3), {}},
    {"line feed as second byte stays", "\xB0\x0A" "x\n\xC4\xE3\n", {"\xB0\x0A" "x", "\xC4\xE3"}},
    {"a line of double-byte characters only", "\xB0\x0A\xB1\x0A\n", {"\xB0\x0A\xB1\x0A"}},
    {"carriage return as second byte stays", "\xB0\x0D\nx", {"\xB0\x0D", "x"}},
    {"lead byte last in the file", "ab\xB0", {"ab\xB0"}},
    {"lead byte before zero", std::string("ab\xB0\0\nc", 6), {"ab\xB0"}},
    {"lead byte before 0x1A", std::string("ab\xB0\x1A\nc"), {"ab\xB0"}},
    {"invalid GBK passes unchanged", "\xFF\xFF\x80\x41\n\x81", {"\xFF\xFF\x80\x41", "\x81"}},
};

TEST(TextLineReader, ReadsLinesByTheBuyerFileRulesWhateverTheChunkSize) {
  for (const Case& c : kCases) {
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 4096u}) {
      TextLineReader reader = FromBytes(c.bytes, chunk);
      EXPECT_EQ(ReadAll(reader), c.lines) << c.name << ", chunks of " << chunk;
      EXPECT_FALSE(reader.Failed()) << c.name;
    }
  }
}

TEST(TextLineReader, ReadErrorEndsTheTextWithTheLinesReadSoFar) {
  int calls = 0;
  TextLineReader reader(
      [&calls](char* buffer, std::size_t) -> std::ptrdiff_t {
        if (calls++ > 0) return -1;
        std::string("a\nb\npart").copy(buffer, 8);
        return 8;
      },
      8);
  EXPECT_EQ(ReadAll(reader), (Lines{"a", "b", "part"}));
  EXPECT_TRUE(reader.Failed());
}

class TextFileTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_ = [] {
    auto d = std::filesystem::temp_directory_path() / ("text_file_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
};

TEST_F(TextFileTest, MissingOrUnnamedFileReadsAsEmpty) {
  for (const std::string& path : {std::string(), (dir_ / "missing.txt").string(), dir_.string()}) {
    TextLineReader reader = TextLineReader::OpenFile(path);
    EXPECT_TRUE(reader.AtEnd()) << path;
    EXPECT_EQ(reader.NextLine(), "") << path;
  }
}

TEST_F(TextFileTest, ReadOnlyFileIsRead) {
  const auto path = Write("ro.txt", "a\nb\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  TextLineReader reader = TextLineReader::OpenFile(path.string());
  EXPECT_EQ(ReadAll(reader), (Lines{"a", "b"}));
}

TEST_F(TextFileTest, LongLineWithoutLineFeedComesWhole) {
  std::string bytes(50u << 20, 'x');
  bytes[12345] = '\xB0';  // a double-byte character in the middle
  const auto path = Write("long.txt", bytes);
  TextLineReader reader = TextLineReader::OpenFile(path.string());
  ASSERT_FALSE(reader.AtEnd());
  EXPECT_EQ(reader.NextLine(), bytes);
  EXPECT_TRUE(reader.AtEnd());
}

TEST_F(TextFileTest, MovedReaderKeepsReadingTheFile) {
  const auto path = Write("moved.txt", "a\nb\nc\n");
  TextLineReader first = TextLineReader::OpenFile(path.string());
  EXPECT_EQ(first.NextLine(), "a");
  TextLineReader second = std::move(first);
  EXPECT_EQ(ReadAll(second), (Lines{"b", "c"}));
}

}  // namespace
}  // namespace marlowen
