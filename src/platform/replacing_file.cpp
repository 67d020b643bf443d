#include "platform/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/system_error_words.h"

namespace marlowen {

namespace {

// A name of the folder that nobody else uses: hidden, after the target's, so a seller who
// sees it during a long export knows what it is.
std::string UniqueName(const std::string& folder, const std::string& target) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::string base = target.substr(target.rfind('/') + 1);
  // The folder's limit on one name, with room for the dot and the random part.
  if (base.size() > 200) base = "export";
  std::string name = folder + "/." + base + ".";
  for (int i = 0; i < 8; ++i) name += kChars[random() % (sizeof kChars - 1)];
  return name;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A file without a name, gone with its descriptor however the program ends, needs the
// file system's support and /proc to be given a name later.
int OpenUnnamed(const std::string& folder) {
  if (::access("/proc/self/fd", X_OK) != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

bool UnnamedUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target) : target_(target), destination_(target) {
  // A link stays a link: its destination is what the seller exports to.
  struct stat status {};
  if (::lstat(target.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      destination_ = real;
      std::free(real);
    }
  }
  // A file the seller made read-only stays as it is, as it did when it was written in place.
  if (::access(destination_.c_str(), F_OK) == 0 && ::access(destination_.c_str(), W_OK) != 0) {
    Failed(errno);
    return;
  }
  folder_ = FolderOf(destination_);
  fd_ = OpenUnnamed(folder_);
  if (fd_ >= 0) {
    writePath_ = "/proc/self/fd/" + std::to_string(fd_);
  } else if (UnnamedUnsupported(errno)) {
    for (int tries = 0; fd_ < 0 && tries < 100; ++tries) {
      namedPath_ = UniqueName(folder_, destination_);
      fd_ = ::open(namedPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) namedPath_.clear();
    writePath_ = namedPath_;
  }
  if (fd_ < 0) {
    Failed(errno);
    return;
  }
  if (::stat(destination_.c_str(), &status) == 0 && S_ISREG(status.st_mode)) replacedMode_ = status.st_mode & 0777;
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!namedPath_.empty()) ::unlink(namedPath_.c_str());
}

void ReplacingFile::Failed(int error) {
  if (!problem_.empty()) return;
  std::fprintf(stderr, "writing %s: %s\n", target_.c_str(), SystemErrorDetail(error).c_str());
  problem_ = "无法写入 " + target_ + "（" + SystemErrorWords(error) + "）";
}

void ReplacingFile::Fail(std::string why) {
  if (problem_.empty()) problem_ = std::move(why);
}

bool ReplacingFile::Write(const char* bytes, std::size_t size) {
  if (!problem_.empty()) return false;
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Failed(errno);
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

Result<> ReplacingFile::Commit() {
  if (!problem_.empty()) return Failure(problem_);
  // A file replaced keeps who may read it (set only now: a writer that opens the file by its
  // path must still be let in); a new one has what the umask allows.
  if (replacedMode_ >= 0 && ::fchmod(fd_, static_cast<mode_t>(replacedMode_)) != 0) {
    Failed(errno);
    return Failure(problem_);
  }
  if (::fsync(fd_) != 0) {
    Failed(errno);
    return Failure(problem_);
  }
  // A file without a name gets one beside the target first: a link cannot replace a file,
  // a rename can.
  for (int tries = 0; namedPath_.empty() && tries < 100; ++tries) {
    const std::string name = UniqueName(folder_, destination_);
    if (::linkat(AT_FDCWD, writePath_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      namedPath_ = name;
    } else if (errno != EEXIST) {
      Failed(errno);
      return Failure(problem_);
    }
  }
  if (namedPath_.empty()) {
    Failed(EEXIST);
    return Failure(problem_);
  }
  if (::rename(namedPath_.c_str(), destination_.c_str()) != 0) {
    Failed(errno);
    return Failure(problem_);
  }
  namedPath_.clear();
  ::close(fd_);
  fd_ = -1;
  // The rename itself on the disk; a file system that cannot sync a folder has nothing
  // else to offer, so that is no failure.
  const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace marlowen
