#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marlowen {

// Reads a text in the local code page (GBK) line by line, as the buyer file is read:
// - a line ends at a line feed, which is consumed; one carriage return before it is dropped;
// - a byte of 0x80 or above opens a double-byte character, so the byte after it never ends
//   the line, even a line feed;
// - a zero byte or a 0x1A byte ends the text, wherever it stands;
// - a text that ends with a line feed has no empty last line.
// The bytes are read in chunks, so a file of any size costs only its longest line.
class TextLineReader {
 public:
  // Fills up to `capacity` bytes; returns how many, 0 at the end, -1 on a read error.
  using Source = std::function<std::ptrdiff_t(char* buffer, std::size_t capacity)>;

  explicit TextLineReader(Source source, std::size_t chunkSize = 1 << 16);

  // Opens a file for reading only. A file that cannot be opened reads as an empty text.
  static TextLineReader OpenFile(const std::string& path);

  TextLineReader(TextLineReader&&) noexcept;
  TextLineReader& operator=(TextLineReader&&) noexcept;
  TextLineReader(const TextLineReader&) = delete;
  TextLineReader& operator=(const TextLineReader&) = delete;
  ~TextLineReader();

  // True once no byte of the text is left. A read error also ends the text.
  bool AtEnd();
  // The next line; the view stays valid until the next call. Empty at the end.
  std::string_view NextLine();
  // Whether a read error ended the text early.
  bool Failed() const { return failed_; }

 private:
  // Makes at least one unread byte available; false at the end of the source.
  bool Fill();

  Source source_;
  std::size_t chunkSize_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last byte read from the source
  bool sourceDone_ = false;
  bool textEnded_ = false;  // a zero or 0x1A byte was reached
  bool failed_ = false;
  int fd_ = -1;             // closed with the reader when it opened the file itself
};

}  // namespace marlowen
