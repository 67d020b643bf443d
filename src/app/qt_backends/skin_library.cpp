#include "app/qt_backends/skin_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/desktop.h"
#include "text/code_page.h"

// The resources sit in a library of their own; naming them here is what makes the linker
// keep them in every program that uses the skin.
static void InitSkinResources() {
  static const bool once = [] {
    Q_INIT_RESOURCE(skin_resources);
    return true;
  }();
  (void)once;
}

namespace marlowen {

namespace {

using AttachRes = int (*)(const unsigned char*, int, const char*, int, int, int);

Bytes ReadResource(const QString& name) {
  InitSkinResources();
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = file.readAll();
  return Bytes(data.begin(), data.end());
}

bool WriteAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ListAsHidden(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/.hidden";
  std::string listed;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    listed = content.str();
  }
  std::istringstream lines(listed);
  for (std::string line; std::getline(lines, line);) {
    if (line == name) return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!listed.empty() && listed.back() != '\n') out << '\n';
  out << name << '\n';
}

std::string ExecutableFolder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : executable.parent_path().string();
}

// The library file at `path`, opened, when it may run in the seller's session; -1 when
// not. The checks look at the open file, so nothing can be swapped in between them and the
// load; a FIFO of that name is opened without waiting for a writer.
int OpenTrustedLibrary(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  const bool trusted = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       (info.st_uid == geteuid() || info.st_uid == 0) &&
                       (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (trusted) return fd;
  close(fd);
  return -1;
}

// The carried library in a file that lives only in this process's memory.
int CarriedLibraryInMemory() {
  const int fd = memfd_create(kSkinLibraryName, MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (WriteAll(fd, CarriedSkinLibrary())) return fd;
  close(fd);
  return -1;
}

// Loads through the open file, so what runs is what was checked. The descriptor stays open
// with the library for the process: the loader knows libraries by the name they were
// loaded from, and a reused descriptor number would name the earlier one.
AttachRes LoadEntry(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    close(fd);
    return nullptr;
  }
  return reinterpret_cast<AttachRes>(dlsym(library, "SkinH_AttachRes"));
}

}  // namespace

Bytes CarriedSkinLibrary() { return ReadResource(":/skin/SkinH_EL.dll"); }

Bytes CarriedSkin(int number) {
  if (number < 1 || number > kSkinCount) return {};
  return ReadResource(QStringLiteral(":/skin/%1.she").arg(number));
}

void EnsureSkinLibrary(const std::string& folder) {
  const std::string path = folder + "/" + kSkinLibraryName;
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) return;

  // O_EXCL: something that appeared meanwhile is left alone, and a link is never followed.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool written = WriteAll(fd, CarriedSkinLibrary());
  close(fd);
  // A half-written library would be "there" from now on and fail every later start.
  if (!written) {
    unlink(path.c_str());
    return;
  }
  ListAsHidden(folder, kSkinLibraryName);
}

std::string SkinLibraryFolder(const std::string& executableFolder, const std::string& installedFolder) {
  if (!installedFolder.empty()) {
    const auto installed = (std::filesystem::path(executableFolder) / installedFolder).lexically_normal();
    struct stat info {};
    if (lstat((installed / kSkinLibraryName).c_str(), &info) == 0) return installed.string();
  }
  return executableFolder;
}

void ApplySkin(int number) { ApplySkinFrom(SkinLibraryFolder(ExecutableFolder()), number); }

void ApplySkinFrom(const std::string& folder, int number) {
  EnsureSkinLibrary(folder);
  const std::string path = folder + "/" + kSkinLibraryName;
  int fd = OpenTrustedLibrary(path);
  if (fd < 0) fd = CarriedLibraryInMemory();
  const AttachRes attach = fd < 0 ? nullptr : LoadEntry(fd);
  if (attach == nullptr) {
    ShowInfoMessage(Utf8ToLocal("找不到皮肤库 " + path + " 的入口 SkinH_AttachRes，程序将退出。"));
    std::exit(1);
  }
  const Bytes skin = CarriedSkin(number);
  attach(skin.data(), static_cast<int>(skin.size()), "", 0, 0, 0);
}

}  // namespace marlowen
