// Which encoding a buyer file without a byte-order mark is read in, judged on all of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text_file.h"
#include "text/file_encoding.h"
#include "text/code_page.h"

namespace marlowen {
namespace {

struct Judged {
  FileEncoding encoding;
  bool closeCall;
};

// Asks for the verdict only after the last piece, because a sequence still open at the end decides
// too: such a text is judged local.
Judged Judge(const std::string& bytes, std::size_t piece) {
  TextEncodingJudge judge;
  // substr clamps the last piece to what is left. Feeding stops as soon as the judge reports that
  // the text has ended.
  for (std::size_t at = 0; at < bytes.size() && !judge.TextEnded(); at += piece) judge.Feed(std::string_view(bytes).substr(at, piece));
  const DetectedEncoding verdict = judge.Verdict();
  return {verdict.encoding, verdict.closeCall};
}

TEST(TextEncodingJudge, Utf8OnlyWhenAllOfItIsAndItLooksLikeText) {
  // In GBK the three different characters are D0 A1, C7 BF and C6 BD, each also a well-formed
  // two-byte UTF-8 sequence, so validity alone cannot settle the encoding.
  const std::string gbk = Utf8ToLocal("小强\r\n小平\r\n");
  // "Иван张三": two Cyrillic letters of two bytes for each Chinese one of three, valid GBK too.
  const std::string mixed = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xE5\xBC\xA0\xE4\xB8\x89\n";
  // Without a local reading the bytes would be plain UTF-8 and no close call, so the last case
  // below depends on this.
  ASSERT_EQ(LocalToUtf8(mixed).empty(), false);
  const struct {
    const char* name;
    // A text with a zero byte inside needs its length given: six bytes for two characters, a line
    // feed, the zero and two more make 10.
    std::string bytes;
    FileEncoding encoding;
    bool closeCall = false;
  } cases[] = {
      {"Notepad's UTF-8 without a mark", "tb_001\r\n张三\r\n王小明\r\n", FileEncoding::kUtf8},
      {"plain ASCII reads the same either way", "tb_001\r\nabc\r\n", FileEncoding::kLocal},
      {"GBK that is no UTF-8", Utf8ToLocal("张三\r\n李四\r\n"), FileEncoding::kLocal},
      {"GBK bytes that are valid UTF-8 too (Cyrillic and Latin)", gbk, FileEncoding::kLocal},
      {"Chinese in UTF-8 that is valid GBK too", "你好\n", FileEncoding::kUtf8},
      {"Korean and emoji, which GBK lacks", "김철수\ntb😀\n", FileEncoding::kUtf8},
      {"an invalid byte far into the file", "张三\n" + std::string(100000, 'a') + "\xC3(\n", FileEncoding::kLocal},
      {"UTF-8 only far into the file", std::string(100000, 'a') + "\n张三\n", FileEncoding::kUtf8},
      {"a zero byte ends the text", std::string("张三\n\0\xFF\xFE", 10), FileEncoding::kUtf8},
      {"a sequence cut off at the end", "张三\n\xE5\xBC", FileEncoding::kLocal},
      {"an overlong form", "ab\xC0\x80\n", FileEncoding::kLocal},
      {"a surrogate", "ab\xED\xA0\x80\n", FileEncoding::kLocal},
      {"both readings and no clear look", mixed, FileEncoding::kLocal, true},
  };
  for (const auto& c : cases) {
    // Single bytes split every multi-byte sequence, while size plus one hands over the whole text
    // at once and can never be a step of zero.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, c.bytes.size() + 1}) {
      const Judged judged = Judge(c.bytes, piece);
      EXPECT_EQ(judged.encoding, c.encoding) << c.name << ", pieces of " << piece;
      EXPECT_EQ(judged.closeCall, c.closeCall) << c.name << ", pieces of " << piece;
    }
  }
}

// The whole file is judged, then read from its start again: the text comes whole, without
// its mark, whatever its size.
TEST(JudgeFileText, ReadsTheFileTwiceAndGivesItsTextFromTheStart) {
  const std::string path = (std::filesystem::temp_directory_path() / "marlowen_judge_file_text.txt").string();
  const struct {
    std::string bytes;
    FileEncoding encoding;
    // Stays in the file's own encoding with only the mark taken off, so six UTF-16 bytes leave
    // four.
    std::string text;
  } cases[] = {
      {"\xEF\xBB\xBF" "张三\n", FileEncoding::kUtf8, "张三\n"},
      {std::string("\xFF\xFE" "a\0\n\0", 6), FileEncoding::kUtf16Le, std::string("a\0\n\0", 4)},
      {std::string(200000, 'b') + "\n张三\n", FileEncoding::kUtf8, std::string(200000, 'b') + "\n张三\n"},
      {Utf8ToLocal("张三\n") + std::string(200000, 'c'), FileEncoding::kLocal, Utf8ToLocal("张三\n") + std::string(200000, 'c')},
  };
  for (const auto& c : cases) {
    // The unnamed stream closes at the end of the statement, so the bytes are written out before
    // the file is judged. Opening it also empties what the previous case left.
    std::ofstream(path, std::ios::binary) << c.bytes;
    JudgedText judged = JudgeFileText(OpenRegularFile(path));
    EXPECT_EQ(judged.encoding.encoding, c.encoding);
    std::string text;
    char buffer[4096];
    // Zero or a negative count ends the loop, so a failed read shows up as a text that is too
    // short. The 200000-byte cases need at least 49 rounds of this buffer.
    for (std::ptrdiff_t n; (n = judged.text(buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(text, c.text);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace marlowen
