#pragma once

#include <string>

#include "text/text.h"

namespace marlowen {

inline constexpr const char* kSkinLibraryName = "SkinH_EL.dll";
inline constexpr int kSkinCount = 33;
inline constexpr int kStartupSkin = 6;

// The bytes of the skin library and of skin `number` (1 to 33) as the program carries
// them; empty for a number outside that range.
Bytes CarriedSkinLibrary();
Bytes CarriedSkin(int number);

// Writes the carried library into `folder` when nothing of its name is there (a file, a
// folder, a link) and lists it in the folder's ".hidden", which file managers honour. A
// file that is there is used as it is, whatever it holds or whoever made it visible. A
// folder that cannot be written to gets nothing; the load that follows reports it.
void EnsureSkinLibrary(const std::string& folder);

// The skin step of start-up: the library next to the executable, skin `number` attached
// through its entry. A library or entry that cannot be loaded is reported, and the
// program ends.
void ApplySkin(int number);
void ApplySkinFrom(const std::string& folder, int number);

}  // namespace marlowen
