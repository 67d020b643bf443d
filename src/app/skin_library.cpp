#include "app/skin_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/desktop.h"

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

// By its full path, never through the search path; the library stays for the process.
AttachRes LoadEntry(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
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

void ApplySkin(int number) { ApplySkinFrom(ExecutableFolder(), number); }

void ApplySkinFrom(const std::string& folder, int number) {
  EnsureSkinLibrary(folder);
  const std::string path = folder + "/" + kSkinLibraryName;
  const AttachRes attach = LoadEntry(path);
  if (attach == nullptr) {
    ShowInfoMessage(Utf8ToLocal("找不到皮肤库 " + path + " 的入口 SkinH_AttachRes，程序将退出。"));
    std::exit(1);
  }
  const Bytes skin = CarriedSkin(number);
  attach(skin.data(), static_cast<int>(skin.size()), "", 0, 0, 0);
}

}  // namespace marlowen
