#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace marlowen {

namespace {

// A relative base folder is none: XDG's rules say to ignore it.
std::string XdgFolder(const char* variable, const char* underHome) {
  const char* named = std::getenv(variable);
  if (named != nullptr && named[0] == '/') return named;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    const passwd* user = getpwuid(getuid());
    home = user != nullptr ? user->pw_dir : "/tmp";
  }
  return std::string(home) + underHome;
}

}  // namespace

std::string UserDataFolder() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::string UserCacheFolder() { return XdgFolder("XDG_CACHE_HOME", "/.cache"); }

}  // namespace marlowen
