#pragma once

// The version gate that start-up runs over the notice page.

#include <string>

#include "platform/desktop.h"
#include "text/bytes.h"

namespace marlowen {

enum class GateOutcome { kRun, kUpdate };

inline constexpr double kVersionMargin = 0.0000001;

// Fetches the notice page, stores the pop-up switch and, when a newer version is
// published, asks whether to update. Update: the window is destroyed and an http or https
// update address is handed to the desktop. Run: the window is shown and enabled.
GateOutcome RunVersionGate(const std::string& noticePageUrl, const std::string& runningVersion,
                           WindowControl& mainWindow);
// The same over the page's bytes, fetched beforehand.
GateOutcome RunVersionGateOnPage(const Bytes& noticePage, const std::string& runningVersion,
                                 WindowControl& mainWindow);

}  // namespace marlowen
