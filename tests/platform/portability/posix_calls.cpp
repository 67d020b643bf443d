// Calls the portability check must refuse, one of each kind it names: the user database,
// file modes and links, a thread's handle, the C library's reentrant time and a GNU search.
#include <string>

int PosixCalls(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  fchmod(fd, 0600);
  mkdir(path.c_str(), 0700);
  const passwd* user = getpwuid(getuid());
  std::tm local{};
  const std::time_t now = 0;
  localtime_r(&now, &local);
  const void* hit = memmem(path.data(), path.size(), "x", 1);
  return fd + (user != nullptr) + (hit != nullptr) + static_cast<int>(pthread_self() != 0);
}
