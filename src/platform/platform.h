#pragma once

// The small layer that stands in for the window platform: per-thread message pumps,
// thread-safe control state, the desktop's services, the program's settings.
#include "platform/controls.h"
#include "platform/desktop.h"
#include "platform/message_pump.h"
#include "platform/settings.h"
