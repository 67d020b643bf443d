/*
 * Prepares a folder and a file that only the current user can open. Both functions open the target
 * without following a link, then check its owner and change its mode through that descriptor, so
 * the checks and the change concern the same object even if the name is moved meanwhile. Failures
 * come back as text, while the system's detail goes to stderr.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/system_error_words.h"

namespace marlowen {

namespace {

// The seller reads the words; the system's own text goes to the log.
std::string ErrnoText(int error) {
  std::fprintf(stderr, "private files: %s\n", SystemErrorDetail(error).c_str());
  return SystemErrorWords(error);
}

}  // namespace

Result<> MakePrivateFolderFor(const std::string& path, const std::string& what) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  const std::string folder = path.substr(0, slash);
  // Creates one level per pass: for the folder "/home/u" the first pass makes "/home"; the next
  // find returns npos, so substr yields the whole folder and the loop ends.
  for (std::size_t at = 1; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return Failure("无法建立文件夹 " + part + "（" + ErrnoText(errno) + "）");
    }
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return Failure(what + "的文件夹是一个链接或不是文件夹：" + folder);
    return Failure("无法打开文件夹 " + folder + "（" + ErrnoText(errno) + "）");
  }
  struct stat info {};
  Result<> made;
  // Only group and other bits call for a change: 0755 & 077 is 055, so it is tightened, while 0700
  // gives 0 and is left alone.
  if (fstat(fd, &info) != 0) {
    made = Failure("无法读取文件夹 " + folder + "（" + ErrnoText(errno) + "）");
  } else if (info.st_uid != geteuid()) {
    made = Failure(what + "的文件夹属于另一个用户：" + folder);
  } else if ((info.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
    made = Failure("无法设定文件夹权限 " + folder + "（" + ErrnoText(errno) + "）");
  }
  close(fd);
  return made;
}

Result<> MakePrivateFile(const std::string& path, const std::string& what,
                         const std::vector<std::string>& companions) {
  for (const std::string& companion : companions) {
    struct stat info {};
    // lstat looks at the entry itself, so a link is refused even when it points to a regular file.
    if (lstat(companion.c_str(), &info) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
      return Failure(what + "的附属文件不是本用户的普通文件：" + companion);
    }
  }
  // An existing file keeps its content, and 0600 here applies only to a new one, hence the fchmod
  // below.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return Failure(what + "的文件是一个链接：" + path);
    return Failure("无法打开文件 " + path + "（" + ErrnoText(errno) + "）");
  }
  struct stat info {};
  Result<> made;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    made = Failure(what + "的文件不是本用户的普通文件：" + path);
  } else if (fchmod(fd, 0600) != 0) {
    made = Failure("无法设定文件权限 " + path + "（" + ErrnoText(errno) + "）");
  }
  close(fd);
  return made;
}

}  // namespace marlowen
