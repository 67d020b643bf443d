/*
 * Routes message boxes and other desktop requests to the installed back end, or to a built-in
 * headless one while none is installed. The installed pointer is atomic, so it can be swapped
 * while other threads look it up.
 */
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

// Ownership stays with the caller: the desktop must outlive its use here, and null brings the
// headless one back.
void SetDesktop(Desktop* desktop) { installed.store(desktop); }

// Loads the pointer once, so the null test and the returned reference concern the same desktop.
Desktop& CurrentDesktop() {
  Desktop* desktop = installed.load();
  return desktop != nullptr ? *desktop : headless;
}

namespace {

// "信息：" in the local code page, like every text that crosses the desktop.
constexpr const char* kInfoTitle = "\xD0\xC5\xCF\xA2\xA3\xBA";

}  // namespace

void ShowInfoMessage(const std::string& text) {
  CurrentDesktop().ShowMessageBox(0, text, kInfoTitle, box::kOk | box::kTaskModal);
}

void ShowInfoMessage(const std::string& text, const std::string& detail) {
  CurrentDesktop().ShowMessageBoxWithDetail(0, text, detail, kInfoTitle, box::kOk | box::kTaskModal);
}

}  // namespace marlowen
