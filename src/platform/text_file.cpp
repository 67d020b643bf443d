#include "platform/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace marlowen {

namespace {

constexpr std::size_t kNoChar = static_cast<std::size_t>(-1);

bool EndsText(unsigned char c) { return c == 0x00 || c == 0x1A; }

}  // namespace

TextLineReader::TextLineReader(Source source, std::size_t chunkSize)
    : source_(std::move(source)), chunkSize_(chunkSize == 0 ? 1 : chunkSize) {}

TextLineReader TextLineReader::OpenFile(const std::string& path) {
  // Read-only: the file is never written, and a read-only file is still a buyer list.
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return TextLineReader([](char*, std::size_t) -> std::ptrdiff_t { return 0; });
  TextLineReader reader([fd](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, capacity);
      if (n >= 0 || errno != EINTR) return n;
    }
  });
  reader.fd_ = fd;
  return reader;
}

TextLineReader::TextLineReader(TextLineReader&& other) noexcept
    : source_(std::move(other.source_)),
      chunkSize_(other.chunkSize_),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      sourceDone_(other.sourceDone_),
      textEnded_(other.textEnded_),
      failed_(other.failed_),
      fd_(std::exchange(other.fd_, -1)) {}

TextLineReader& TextLineReader::operator=(TextLineReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    source_ = std::move(other.source_);
    chunkSize_ = other.chunkSize_;
    buffer_ = std::move(other.buffer_);
    begin_ = other.begin_;
    end_ = other.end_;
    sourceDone_ = other.sourceDone_;
    textEnded_ = other.textEnded_;
    failed_ = other.failed_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TextLineReader::~TextLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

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
  const std::ptrdiff_t n = source_(buffer_.data() + end_, chunkSize_);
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
    textEnded_ = true;
    return true;
  }
  return false;
}

std::string_view TextLineReader::NextLine() {
  if (AtEnd()) return {};
  // Offsets from begin_, because a refill moves the bytes.
  std::size_t at = 0;
  std::size_t lastChar = kNoChar;  // where the line's last character starts
  for (;;) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buffer_.data() + begin_);
    const std::size_t available = end_ - begin_;
    while (at < available) {
      const unsigned char c = bytes[at];
      if (c < 0x80) {
        if (c == '\n' || EndsText(c)) {
          const char* line = buffer_.data() + begin_;
          std::size_t length = at;
          if (length > 0 && lastChar + 1 == length && line[lastChar] == '\r') --length;
          if (c == '\n') {
            begin_ += at + 1;
          } else {
            textEnded_ = true;
            begin_ = end_;
          }
          return {line, length};
        }
        lastChar = at++;
        continue;
      }
      if (at + 1 == available) break;  // the second byte is not read yet
      lastChar = at;
      // The second byte never ends the line, but a byte that ends the text still does.
      at += EndsText(bytes[at + 1]) ? 1 : 2;
    }
    if (!Fill()) {
      // The end of the source: whatever is left is the last line, a lone lead byte included.
      const char* line = buffer_.data() + begin_;
      std::size_t length = end_ - begin_;
      if (at < length) lastChar = at;
      if (length > 0 && lastChar + 1 == length && line[lastChar] == '\r') --length;
      begin_ = end_;
      return {line, length};
    }
  }
}

}  // namespace marlowen
