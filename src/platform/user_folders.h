#pragma once

#include <string>

namespace marlowen {

// The base folder of what programs keep for this user: $XDG_DATA_HOME, or ~/.local/share
// when it is unset or relative.
std::string UserDataFolder();

}  // namespace marlowen
