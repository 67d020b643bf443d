#pragma once

// The program's question box, shown through the desktop. Message boxes take local text,
// as every text of the program is.

#include <sys/types.h>

#include <string>

#include "platform/desktop.h"

namespace marlowen {

// "友情提醒", the question box's default title.
const std::string& PromptTitle();

// The first visible top-level window of the process, or 0. Only this process's windows
// are visible to us, so any other process has none.
WindowHandle FindOwnerWindow(pid_t processId);

struct PromptOptions {
  unsigned type = box::kIconInformation;
  std::string title = PromptTitle();
  WindowHandle owner = 0;  // 0: FindOwnerWindow of this process
};

// Shows the message and returns the pressed button's number minus 1: OK 0,
// Cancel 1, Abort 2, Retry 3, Ignore 4, Yes 5, No 6.
int ShowPrompt(const std::string& message, const PromptOptions& options = {});

}  // namespace marlowen
