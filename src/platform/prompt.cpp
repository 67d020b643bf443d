/*
 * Shows a message box through the current desktop, owned by the given window or else by this
 * process's first visible one.
 */
#include "platform/prompt.h"

#include <unistd.h>

namespace marlowen {

const std::string& PromptTitle() {
  static const std::string title = "\xd3\xd1\xc7\xe9\xcc\xe1\xd0\xd1";  // "友情提醒"
  return title;
}

WindowHandle FindOwnerWindow(pid_t processId) {
  if (processId != getpid()) return 0;
  Desktop& desktop = CurrentDesktop();
  for (WindowHandle window : desktop.TopLevelWindows()) {
    if (desktop.IsWindowVisible(window)) return window;
  }
  return 0;
}

int ShowPrompt(const std::string& message, const PromptOptions& options) {
  // With no visible window the owner stays 0 and the box is still requested.
  const WindowHandle owner = options.owner != 0 ? options.owner : FindOwnerWindow(getpid());
  return CurrentDesktop().ShowMessageBox(owner, message, options.title, options.type) - 1;
}

}  // namespace marlowen
