#pragma once

#include <string>

namespace marlowen {

// The browser engine's helper program makes a folder "locales" beside itself at every start
// (its two zygote processes look for a language file there before the engine's own locale
// path counts). Where the program may write that folder (as root, Qt's /usr/lib/qt6/libexec),
// it would stay behind, owned by no package. There the helper runs from a copy in the
// user's cache instead (QTWEBENGINEPROCESS_PATH), so the folder is made in the cache.
// Elsewhere, as for a desktop user, nothing changes. Before the engine starts.
void PlaceBrowserEngineHelper();

// Makes `copy` a private (0700) executable copy of `original`, the same bytes whatever was
// there before: a copy left by an older engine is replaced, a link in its place is replaced
// and never followed. The copy's folder is made private. False when any of it fails.
bool RefreshHelperCopy(const std::string& original, const std::string& copy);

}  // namespace marlowen
