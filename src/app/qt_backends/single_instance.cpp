#include "app/qt_backends/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/prompt.h"
#include "text/code_page.h"

namespace marlowen {

namespace {

bool IsPrivate(const struct stat& info) {
  return info.st_uid == getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsOwnPrivateFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && IsPrivate(info);
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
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

// How often a starting copy looks again at the mark of a copy that is closing.
constexpr std::chrono::milliseconds kClosingPoll{10};

// The mark this process took last, for AnnounceClosing.
std::string& TakenMarkPath() {
  static std::string path;
  return path;
}

std::string ClosingPath(const std::string& markPath) { return markPath + ".closing"; }

// Opens a file of ours in a private folder: no link, a regular file, private to the user.
int OpenPrivateFile(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !IsPrivate(info)) {
    close(fd);
    return -1;
  }
  return fd;
}

// True while the holder of the mark at `markPath` holds its closing lock. Looking takes a
// shared lock for a moment, which the closing copy's exclusive one waits out.
bool HolderIsClosing(const std::string& markPath) {
  const int fd = OpenPrivateFile(ClosingPath(markPath), O_RDONLY);
  if (fd < 0) return false;
  const bool closing = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // drops the shared lock when we got it
  return closing;
}

InstanceMark TryTakeMark(const std::string& path) {
  // Close-on-exec: a child process (the browser's helpers) must not inherit the lock and
  // keep it after we are gone.
  const int fd = OpenPrivateFile(path, O_RDWR | O_CREAT);
  if (fd < 0) return InstanceMark::kNoSafePlace;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {  // kept open for the life of the process
    TakenMarkPath() = path;
    return InstanceMark::kTaken;
  }
  const bool heldElsewhere = errno == EWOULDBLOCK;
  close(fd);
  return heldElsewhere ? InstanceMark::kHeldElsewhere : InstanceMark::kNoSafePlace;
}

}  // namespace

InstanceMark TakeInstanceMark(const std::string& name, const std::vector<std::string>& folders,
                              const std::function<bool()>& keepWaiting) {
  const std::string folder = PrivateFolder(folders);
  if (folder.empty()) return InstanceMark::kNoSafePlace;
  const std::string path = folder + "/" + LocalToUtf8(name) + ".lock";
  for (;;) {
    const InstanceMark mark = TryTakeMark(path);
    if (mark != InstanceMark::kHeldElsewhere || !keepWaiting) return mark;
    // The holder may have ended between the two looks, its closing lock gone with it: one
    // more try tells that from a holder that stays.
    if (!HolderIsClosing(path)) return TryTakeMark(path);
    if (!keepWaiting()) return mark;
    std::this_thread::sleep_for(kClosingPoll);
  }
}

void AnnounceClosing() {
  const std::string& markPath = TakenMarkPath();
  if (markPath.empty()) return;
  const int fd = OpenPrivateFile(ClosingPath(markPath), O_RDWR | O_CREAT);
  // Blocking: a starting copy holds the shared lock only while it looks. Kept open for the
  // rest of the process.
  if (fd >= 0 && flock(fd, LOCK_EX) != 0) close(fd);
}

void EnsureSingleInstance(const std::string& name, const std::string& message,
                          const std::function<void()>& whileWaiting) {
  // A closing copy ends once its record is saved, which after a large import takes
  // seconds; a copy that does not end at all holds the mark as a running one does.
  const auto keepWaiting = [&whileWaiting] {
    if (whileWaiting) whileWaiting();
    return true;
  };
  switch (TakeInstanceMark(name, InstanceMarkFolders(), keepWaiting)) {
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
