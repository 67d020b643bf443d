#include "app/qt_backends/engine_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QLibraryInfo>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/private_files.h"
#include "platform/user_folders.h"

namespace marlowen {

namespace {

constexpr char kHelperVariable[] = "QTWEBENGINEPROCESS_PATH";
constexpr char kHelperName[] = "QtWebEngineProcess";

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return bytes;
}

bool IsOwnPrivateProgram(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 07777) == 0700;
}

// The engine takes the helper from its variable, else from Qt's folder of helper programs.
std::string EngineHelper() {
  const QByteArray named = qgetenv(kHelperVariable);
  if (!named.isEmpty()) return named.toStdString();
  return QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath).toStdString() + "/" + kHelperName;
}

}  // namespace

bool RefreshHelperCopy(const std::string& original, const std::string& copy) {
  const std::optional<std::string> bytes = ReadWhole(original);
  if (!bytes || !MakePrivateFolderFor(copy, "浏览器引擎")) return false;
  if (IsOwnPrivateProgram(copy) && ReadWhole(copy) == bytes) return true;
  // Written beside it and renamed over it: an engine starting meanwhile never finds half a
  // program, and rename replaces a link rather than writing through it.
  std::string temporary = copy + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  bool written = fchmod(fd, 0700) == 0;
  for (std::size_t at = 0; written && at < bytes->size();) {
    const ssize_t n = write(fd, bytes->data() + at, bytes->size() - at);
    written = n > 0;
    if (written) at += static_cast<std::size_t>(n);
  }
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), copy.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void PlaceBrowserEngineHelper() {
  const std::string helper = EngineHelper();
  const std::string folder = helper.substr(0, helper.rfind('/') + 1);
  if (folder.empty() || access(folder.c_str(), W_OK) != 0) return;
  const std::string copy = UserCacheFolder() + "/marlowen/engine/" + kHelperName;
  // Without a copy the engine runs the helper where it is, and may leave the folder there.
  if (!RefreshHelperCopy(helper, copy)) {
    std::fprintf(stderr, "browser engine: no copy of its helper in %s; it runs from %s\n", copy.c_str(),
                 helper.c_str());
    return;
  }
  qputenv(kHelperVariable, QByteArray::fromStdString(copy));
}

}  // namespace marlowen
