#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_file.h"

namespace marlowen {

// Reads a text in the local code page (GBK) line by line, as the buyer file is read:
// - a line ends at a line feed, which is consumed; one carriage return before it is dropped,
//   even one that follows a lead byte;
// - a byte of 0x80 or above opens a double-byte character, so the byte after it never ends
//   the line, even a line feed;
// - a zero byte or a 0x1A byte ends the text, wherever it stands;
// - a text that ends with a line feed has no empty last line.
// The bytes are read in chunks. A line is kept whole up to the line limit; the rest of a
// longer line is read past and dropped, so a file of any size and any line length costs
// the limit and a few chunks.
class TextLineReader {
 public:
  explicit TextLineReader(ByteSource source, std::size_t chunkSize = 1 << 16);

  // Lines longer than `maxBytes` come as their first whole characters within `maxBytes`,
  // and LastLineCut() says so. No limit unless set.
  void SetLineLimit(std::size_t maxBytes) { limit_ = maxBytes; }

  // True once no byte of the text is left. A read error also ends the text.
  bool AtEnd();
  // The next line; the view stays valid until the next call. Empty at the end.
  std::string_view NextLine();
  // Whether the line NextLine() gave last was longer than the line limit.
  bool LastLineCut() const { return lineCut_; }
  // Whether a read error ended the text early.
  bool Failed() const { return failed_; }
  // When a zero byte ended the text: the number of the line that held it, counted from 1
  // as NextLine() gives them (a zero byte that starts a line is on a line never given).
  // 0 otherwise; a 0x1A byte is the old end-of-file mark and says nothing.
  std::size_t ZeroByteLine() const { return zeroLine_; }

 private:
  // Makes at least one more unread byte available; false at the end of the source.
  bool Fill();
  // Ends the line whose bytes are the `length` scanned ones from begin_, and moves past it
  // and its end: a line feed (`lineFeed`), or the end of the text.
  std::string_view EndLine(std::size_t length, std::size_t lastChar, bool lineFeed);

  ByteSource source_;
  std::size_t chunkSize_;
  std::size_t limit_ = static_cast<std::size_t>(-1) / 2;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last byte read from the source
  bool sourceDone_ = false;
  bool textEnded_ = false;  // a zero or 0x1A byte was reached
  bool failed_ = false;
  bool lineCut_ = false;
  std::size_t lines_ = 0;     // lines given so far
  std::size_t zeroLine_ = 0;
  std::string kept_;        // the kept start of a line being read past
};

}  // namespace marlowen
