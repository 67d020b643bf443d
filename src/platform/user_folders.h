#pragma once

#include <string>

namespace marlowen {

// The base folder of what programs keep for this user: $XDG_DATA_HOME, or ~/.local/share
// when it is unset or relative.
std::string UserDataFolder();

// The base folder of what programs may rebuild for this user: $XDG_CACHE_HOME, or ~/.cache
// when it is unset or relative.
std::string UserCacheFolder();

}  // namespace marlowen
