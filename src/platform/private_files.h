#pragma once

// A folder and a file that only this user may open, for what the program keeps of the
// seller's work. Neither may be a link planted in its place or belong to another user.
// `what` names what they hold, for the messages ("任务记录"). A failure's reason is one
// line of UTF-8.

#include <string>
#include <vector>

#include "platform/result.h"

namespace marlowen {

// Creates the missing folders of `path`'s parent, each 0700. The last one is opened
// without following a link, must belong to this user, and is tightened to 0700 through its
// descriptor, so a link's target never has its mode changed.
Result<> MakePrivateFolderFor(const std::string& path, const std::string& what);

// Creates `path` 0600, or tightens it to that, when it is this user's regular file.
// `companions`, files another program opens beside it, may be missing, and are otherwise
// held to the same rule.
Result<> MakePrivateFile(const std::string& path, const std::string& what,
                         const std::vector<std::string>& companions);

}  // namespace marlowen
