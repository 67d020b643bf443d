#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "notice/notice.h"

namespace marlowen {

namespace {

bool IsOwnPrivateFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The session's runtime folder, or else a private folder of the user's under /tmp. A
// folder that another user could have planted is not used.
std::string RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && IsOwnPrivateFolder(runtime)) return runtime;
  const std::string fallback = "/tmp/marlowen-" + std::to_string(getuid());
  mkdir(fallback.c_str(), 0700);
  return IsOwnPrivateFolder(fallback) ? fallback : std::string();
}

}  // namespace

bool TakeInstanceMark(const std::string& name) {
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return true;
  const std::string path = folder + "/" + LocalToUtf8(name) + ".lock";
  // Close-on-exec: a child process (the browser's helpers) must not inherit the lock and
  // keep it after we are gone.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // kept open for the life of the process
  const bool heldElsewhere = errno == EWOULDBLOCK;
  close(fd);
  return !heldElsewhere;
}

void EnsureSingleInstance(const std::string& name, const std::string& message) {
  if (TakeInstanceMark(name)) return;
  ShowPrompt(message, {.type = box::kIconError, .title = PromptTitle()});
  std::exit(0);
}

}  // namespace marlowen
