#pragma once

#include "platform/settings.h"

namespace marlowen {

// The contact picture: a chat with the maker on the messaging service.
void OpenContactChat(const Settings& settings);
// The label "视频教程".
void OpenVideoTutorial(const Settings& settings);
// The menu item "Tarnwick软件官网": the site exactly as set, a bare host name.
void OpenOfficialSite(const Settings& settings);

}  // namespace marlowen
