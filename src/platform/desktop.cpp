#include "platform/desktop.h"

#include <atomic>

namespace marlowen {

int HeadlessDesktop::ShowMessageBox(WindowHandle, const std::string&, const std::string&, unsigned) {
  return box::kButtonOk;
}

namespace {

HeadlessDesktop headless;
std::atomic<Desktop*> installed{nullptr};

}  // namespace

void SetDesktop(Desktop* desktop) { installed.store(desktop); }

Desktop& CurrentDesktop() {
  Desktop* desktop = installed.load();
  return desktop != nullptr ? *desktop : headless;
}

void ShowInfoMessage(const std::string& text) {
  // "信息：" in the local code page, like every text that crosses the desktop.
  CurrentDesktop().ShowMessageBox(0, text, "\xD0\xC5\xCF\xA2\xA3\xBA", box::kOk | box::kTaskModal);
}

}  // namespace marlowen
