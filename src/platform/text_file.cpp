/*
 * Gives a file's contents as a byte source that reads on demand. OpenRegularFile opens first and
 * inspects the descriptor afterwards, so the check applies to the very file that will be read;
 * when it refuses, the problem and errno value are set and the read function stays empty.
 * PrependBytes puts given bytes in front of another source.
 */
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
  // Owned from here on, so the early returns below close the descriptor too; on success read and
  // rewind share it.
  auto owned = std::make_shared<FileDescriptor>(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    file.error = errno;
    file.problem = FileProblem::kOther;
    return file;
  }
  if (!S_ISREG(status.st_mode)) {
    const bool folder = S_ISDIR(status.st_mode);
    // fstat succeeded, so errno holds no reason; one is chosen to match the problem.
    file.error = folder ? EISDIR : ENODEV;
    file.problem = folder ? FileProblem::kFolder : FileProblem::kNotRegularFile;
    return file;
  }
  file.read = [owned](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
    for (;;) {
      const ssize_t n = ::read(owned->fd, buffer, capacity);
      // EINTR means a signal came before any byte was read, not that the file failed, so the read
      // is repeated.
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
  // A std::function can be copied, so the position is shared: copies carry on from one place
  // instead of each replaying the bytes.
  auto replay = std::make_shared<Replay>(Replay{std::move(first)});
  return [replay, rest = std::move(rest)](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
    if (replay->at < replay->bytes.size()) {
      // With 5 bytes left and room for 3, the calls give 3, then 2; only the call after that
      // reaches the other source.
      const std::size_t n = std::min(capacity, replay->bytes.size() - replay->at);
      std::memcpy(buffer, replay->bytes.data() + replay->at, n);
      replay->at += n;
      return static_cast<std::ptrdiff_t>(n);
    }
    return rest ? rest(buffer, capacity) : 0;
  };
}

}  // namespace marlowen
