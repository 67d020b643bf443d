#include "text/text_line_reader.h"

#include <cstring>
#include <utility>

#include "text/gbk_chars.h"

namespace marlowen {

namespace {

constexpr std::size_t kNoChar = static_cast<std::size_t>(-1);

bool EndsText(unsigned char c) { return c == 0x00 || c == 0x1A; }

}  // namespace

TextLineReader::TextLineReader(ByteSource source, std::size_t chunkSize)
    : source_(std::move(source)), chunkSize_(chunkSize == 0 ? 1 : chunkSize) {}

bool TextLineReader::Fill() {
  if (sourceDone_) return false;
  // Keep the unread bytes, move them to the front, and make room for one more chunk.
  const std::size_t unread = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, unread);
    begin_ = 0;
    end_ = unread;
  }
  if (buffer_.size() < end_ + chunkSize_) buffer_.resize(end_ + chunkSize_);
  const std::ptrdiff_t n = source_ ? source_(buffer_.data() + end_, chunkSize_) : 0;
  if (n <= 0) {
    sourceDone_ = true;
    failed_ = n < 0;
    return false;
  }
  end_ += static_cast<std::size_t>(n);
  return true;
}

bool TextLineReader::AtEnd() {
  if (textEnded_) return true;
  if (begin_ == end_ && !Fill()) return true;
  if (EndsText(static_cast<unsigned char>(buffer_[begin_]))) {
    if (buffer_[begin_] == '\0') zeroLine_ = lines_ + 1;
    textEnded_ = true;
    return true;
  }
  return false;
}

std::string_view TextLineReader::EndLine(std::size_t length, std::size_t lastChar, bool lineFeed) {
  const char* line = buffer_.data() + begin_;
  if (lineFeed) {
    begin_ += length + 1;
  } else {
    textEnded_ = true;
    begin_ = end_;
  }
  // The bytes stay where they are until the next Fill, so the view outlives this call.
  if (lineCut_) return kept_;
  // The carriage return of a CR LF goes even where a lead byte took it for its second byte:
  // no double-byte character ends in one, so it is the line end's, never part of the ID.
  if (length > 0 && line[length - 1] == '\r' && (lastChar + 1 == length || (lineFeed && lastChar + 2 == length))) {
    --length;
  }
  if (length > limit_) {
    lineCut_ = true;
    length = WholeGbkCharsWithin(std::string_view(line, length), limit_);
  }
  return {line, length};
}

std::string_view TextLineReader::NextLine() {
  lineCut_ = false;
  if (AtEnd()) return {};
  ++lines_;
  // Offsets from begin_, because a refill moves the bytes.
  std::size_t at = 0;
  std::size_t lastChar = kNoChar;  // where the line's last character starts
  for (;;) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buffer_.data() + begin_);
    const std::size_t available = end_ - begin_;
    while (at < available) {
      const unsigned char c = bytes[at];
      if (c < 0x80) {
        if (c == '\n') return EndLine(at, lastChar, true);
        if (EndsText(c)) {
          if (c == 0) zeroLine_ = lines_;
          return EndLine(at, lastChar, false);
        }
        lastChar = at++;
        continue;
      }
      if (at + 1 == available) break;  // the second byte is not read yet
      lastChar = at;
      // The second byte never ends the line, but a byte that ends the text still does.
      at += EndsText(bytes[at + 1]) ? 1 : 2;
    }
    // A line longer than the limit even after a carriage return is dropped keeps its start;
    // from then on what is scanned is let go, so the buffer never grows with the line.
    if (!lineCut_ && at > limit_ + 1) {
      kept_.assign(buffer_.data() + begin_, WholeGbkCharsWithin(std::string_view(buffer_.data() + begin_, at), limit_));
      lineCut_ = true;
    }
    if (lineCut_) {
      begin_ += at;
      at = 0;
      lastChar = kNoChar;
    }
    if (!Fill()) {
      // The end of the source: whatever is left is the last line, a lone lead byte included.
      const std::size_t length = end_ - begin_;
      if (at < length) lastChar = at;
      return EndLine(length, lastChar, false);
    }
  }
}

}  // namespace marlowen
