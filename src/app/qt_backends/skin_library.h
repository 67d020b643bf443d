#pragma once

#include <string>

#include "text/bytes.h"

namespace marlowen {

inline constexpr const char* kSkinLibraryName = "SkinH_EL.dll";
inline constexpr int kSkinCount = 33;
inline constexpr int kStartupSkin = 6;

// The bytes of the skin library and of skin `number` (1 to 33) as the program carries
// them; empty for a number outside that range.
Bytes CarriedSkinLibrary();
Bytes CarriedSkin(int number);

// Where an installed program keeps its skin library, relative to the folder of its
// executable (from the install layout: the program in bin/, the library in its own folder
// under lib/); the build sets it.
#ifndef MARLOWEN_INSTALLED_SKIN_FOLDER
#define MARLOWEN_INSTALLED_SKIN_FOLDER ""
#endif
inline constexpr const char* kInstalledSkinFolder = MARLOWEN_INSTALLED_SKIN_FOLDER;

// Writes the carried library into `folder` when nothing of its name is there (a file, a
// folder, a link) and lists it in the folder's ".hidden", which file managers honour. A
// file that is there is used as it is, whatever it holds or whoever made it visible. A
// folder that cannot be written to gets nothing.
void EnsureSkinLibrary(const std::string& folder);

// The folder whose library the program uses: the installed library's folder when anything
// of the library's name is there, so an installed program never writes into its own
// folder; otherwise the executable's own folder, as for a program unpacked or built.
std::string SkinLibraryFolder(const std::string& executableFolder,
                              const std::string& installedFolder = kInstalledSkinFolder);

// The skin step of start-up: the library of `SkinLibraryFolder` (written there when missing),
// skin `number` attached through its entry. That file is loaded only when it is a regular
// file, not a link, owned by the user or root and writable by no one else: another user's
// file, one anyone may swap, or a link to either would run their code in the seller's
// session. Anything else of that name is left as it is, and the carried library is loaded
// from an anonymous in-memory file that no one else can reach. A trusted file that is no
// working library, or a carried one that cannot be loaded, is reported, and the program ends.
void ApplySkin(int number);
void ApplySkinFrom(const std::string& folder, int number);

}  // namespace marlowen
