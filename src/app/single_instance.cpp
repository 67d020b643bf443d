/*
 * Lets one copy of the program run per user, by an advisory lock on a file. Candidate folders come
 * from the environment and the user id, the first private one is chosen, and the lock is tried
 * there without waiting. The result decides whether start-up goes on or a box is shown and the
 * process ends.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/prompt.h"
#include "text/text.h"

namespace marlowen {

namespace {

bool IsPrivate(const struct stat& info) {
  // Mode 0755 passes, 0775 does not: others may read but not write.
  return info.st_uid == getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsOwnPrivateFolder(const std::string& path) {
  struct stat info {};
  // lstat does not follow a link, so a link is refused even when it leads to a private folder.
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && IsPrivate(info);
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  // A relative path would name different folders for copies started in different places, so it
  // counts as unset.
  return value != nullptr && value[0] == '/' ? value : std::string();
}

}  // namespace

std::vector<std::string> InstanceMarkFolders() {
  std::vector<std::string> folders;
  if (const std::string runtime = Environment("XDG_RUNTIME_DIR"); !runtime.empty()) folders.push_back(runtime);
  folders.push_back("/tmp/marlowen-" + std::to_string(getuid()));
  if (const std::string cache = Environment("XDG_CACHE_HOME"); !cache.empty()) {
    folders.push_back(cache + "/marlowen");
  } else if (const std::string home = Environment("HOME"); !home.empty()) {
    folders.push_back(home + "/.cache/marlowen");
  }
  return folders;
}

namespace {

// A place another user made first (or left open to others) is passed over, never used.
std::string PrivateFolder(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    // Makes the last level only: when "~/.cache" is missing, "~/.cache/marlowen" is not made and
    // the folder is passed over.
    mkdir(folder.c_str(), 0700);  // fails harmlessly when it exists; checked below
    if (IsOwnPrivateFolder(folder)) return folder;
  }
  return {};
}

const std::string& NoSafePlaceMessage() {
  static const std::string text =
      Utf8ToLocal("无法确认程序是否已经运行：找不到只属于本用户的文件夹存放运行标记。");
  return text;
}

}  // namespace

InstanceMark TakeInstanceMark(const std::string& name, const std::vector<std::string>& folders) {
  const std::string folder = PrivateFolder(folders);
  if (folder.empty()) return InstanceMark::kNoSafePlace;
  const std::string path = folder + "/" + LocalToUtf8(name) + ".lock";
  // Close-on-exec: a child process (the browser's helpers) must not inherit the lock and
  // keep it after we are gone.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceMark::kNoSafePlace;
  struct stat info {};
  // O_CREAT also opens a file that was there before, whose owner and mode may differ from 0600.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !IsPrivate(info)) {
    close(fd);
    return InstanceMark::kNoSafePlace;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceMark::kTaken;  // kept open for the life of the process
  // Read before close, which may change errno. Only EWOULDBLOCK shows that the lock is held; other
  // failures prove nothing about another copy.
  const bool heldElsewhere = errno == EWOULDBLOCK;
  close(fd);
  return heldElsewhere ? InstanceMark::kHeldElsewhere : InstanceMark::kNoSafePlace;
}

void EnsureSingleInstance(const std::string& name, const std::string& message) {
  switch (TakeInstanceMark(name, InstanceMarkFolders())) {
    case InstanceMark::kTaken:
      return;
    case InstanceMark::kHeldElsewhere:
      ShowPrompt(message, {.type = box::kIconError, .title = PromptTitle()});
      std::exit(0);
    case InstanceMark::kNoSafePlace:
      ShowPrompt(NoSafePlaceMessage(), {.type = box::kIconError, .title = PromptTitle()});
      std::exit(1);
  }
}

}  // namespace marlowen
