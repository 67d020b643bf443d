#include "platform/desktop.h"

#include <atomic>

namespace marlowen {

namespace {

// Stands in before the application installs its back end, and in headless programs.
class HeadlessDesktop final : public Desktop {
 public:
  int ShowMessageBox(WindowHandle, const std::string&, const std::string&, unsigned) override {
    return box::kButtonOk;
  }
  void SetClipboardText(const std::string&) override {}
  ScreenSize PrimaryScreenSize() override { return {}; }
  std::vector<WindowHandle> TopLevelWindows() override { return {}; }
  std::string WindowClassName(WindowHandle) override { return {}; }
  std::string WindowTitle(WindowHandle) override { return {}; }
  bool IsWindowVisible(WindowHandle) override { return false; }
  void OpenAddress(const std::string&) override {}
};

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
