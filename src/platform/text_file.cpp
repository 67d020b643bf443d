#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace marlowen {

namespace {

constexpr std::size_t kNoChar = static_cast<std::size_t>(-1);

bool EndsText(unsigned char c) { return c == 0x00 || c == 0x1A; }

// How many bytes of the line's first whole characters fit in `limit`. The line holds no
// byte that ends the text, so a lead byte pairs with the next one unless it is the last.
std::size_t WholeCharsWithin(const char* line, std::size_t length, std::size_t limit) {
  std::size_t fits = 0;
  for (std::size_t i = 0; i < length;) {
    i += static_cast<unsigned char>(line[i]) >= 0x80 && i + 1 < length ? 2 : 1;
    if (i > limit) break;
    fits = i;
  }
  return fits;
}

FileProblem ProblemOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return FileProblem::kMissing;
    case EACCES:
    case EPERM: return FileProblem::kNoPermission;
    case EISDIR: return FileProblem::kFolder;
    default: return FileProblem::kOther;
  }
}

struct FileDescriptor {
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { ::close(fd); }
  int fd;
};

}  // namespace

OpenedFile OpenRegularFile(const std::string& path) {
  OpenedFile file;
  if (path.empty()) {
    file.problem = FileProblem::kMissing;
    file.error = ENOENT;
    return file;
  }
  // O_NONBLOCK keeps the open of a FIFO without a writer (or of a device) from waiting;
  // on a regular file it changes nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    file.error = errno;
    file.problem = ProblemOf(file.error);
    return file;
  }
  auto owned = std::make_shared<FileDescriptor>(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    file.error = errno;
    file.problem = FileProblem::kOther;
    return file;
  }
  if (!S_ISREG(status.st_mode)) {
    const bool folder = S_ISDIR(status.st_mode);
    file.error = folder ? EISDIR : ENODEV;
    file.problem = folder ? FileProblem::kFolder : FileProblem::kNotRegularFile;
    return file;
  }
  file.read = [owned](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
    for (;;) {
      const ssize_t n = ::read(owned->fd, buffer, capacity);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  file.rewind = [owned] { return ::lseek(owned->fd, 0, SEEK_SET) == 0; };
  return file;
}

ByteSource PrependBytes(std::string first, ByteSource rest) {
  struct Replay {
    std::string bytes;
    std::size_t at = 0;
  };
  auto replay = std::make_shared<Replay>(Replay{std::move(first)});
  return [replay, rest = std::move(rest)](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
    if (replay->at < replay->bytes.size()) {
      const std::size_t n = std::min(capacity, replay->bytes.size() - replay->at);
      std::memcpy(buffer, replay->bytes.data() + replay->at, n);
      replay->at += n;
      return static_cast<std::ptrdiff_t>(n);
    }
    return rest ? rest(buffer, capacity) : 0;
  };
}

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
    length = WholeCharsWithin(line, length, limit_);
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
      kept_.assign(buffer_.data() + begin_, WholeCharsWithin(buffer_.data() + begin_, at, limit_));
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
