#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marlowen {

// A top-level window of this process; 0 is no window.
using WindowHandle = std::uintptr_t;

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// Message-box style bits and button numbers, as the program's callers know them.
namespace box {
inline constexpr unsigned kOk = 0x0;
inline constexpr unsigned kOkCancel = 0x1;
inline constexpr unsigned kIconError = 0x10;
inline constexpr unsigned kIconInformation = 0x40;
inline constexpr unsigned kTaskModal = 0x2000;
inline constexpr int kButtonOk = 1;
inline constexpr int kButtonCancel = 2;
}  // namespace box

// What the program asks of the desktop it runs on. The application installs the Qt back
// end at start; tests install their own to answer boxes and watch what is opened.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // Shows a box on the window thread (a call from another thread hands it over and
  // waits) and returns the pressed button's number (box::kButtonOk, ...); closing the
  // box counts as Cancel where there is one, else as OK. Text and title are local text.
  virtual int ShowMessageBox(WindowHandle owner, const std::string& text, const std::string& title,
                             unsigned type) = 0;
  // The same box with a smaller second text under the first (local text), which adds to
  // what the first says. A desktop without room for it shows the first alone.
  virtual int ShowMessageBoxWithDetail(WindowHandle owner, const std::string& text, const std::string& detail,
                                       const std::string& title, unsigned type) {
    (void)detail;
    return ShowMessageBox(owner, text, title, type);
  }
  // Local (code page 936) text; the back end converts it for other programs.
  virtual void SetClipboardText(const std::string& localText) = 0;
  virtual ScreenSize PrimaryScreenSize() = 0;
  // This process's top-level windows, topmost first, hidden ones included.
  virtual std::vector<WindowHandle> TopLevelWindows() = 0;
  virtual std::string WindowClassName(WindowHandle window) = 0;
  // Local text; empty for a handle that is no window.
  virtual std::string WindowTitle(WindowHandle window) = 0;
  virtual bool IsWindowVisible(WindowHandle window) = 0;
  // Hands the address to the desktop's default handler, never to a shell command line.
  virtual void OpenAddress(const std::string& address) = 0;
};

// A desktop with no screen: boxes answer OK at once, there are no windows and nothing is
// opened. It stands in before the application installs its back end, in headless programs,
// and as the base of desktops that only watch the boxes.
class HeadlessDesktop : public Desktop {
 public:
  int ShowMessageBox(WindowHandle, const std::string&, const std::string&, unsigned) override;
  void SetClipboardText(const std::string&) override {}
  ScreenSize PrimaryScreenSize() override { return {}; }
  std::vector<WindowHandle> TopLevelWindows() override { return {}; }
  std::string WindowClassName(WindowHandle) override { return {}; }
  std::string WindowTitle(WindowHandle) override { return {}; }
  bool IsWindowVisible(WindowHandle) override { return false; }
  void OpenAddress(const std::string&) override {}
};

// The installed back end; without one, boxes answer OK at once and nothing is opened.
void SetDesktop(Desktop* desktop);
Desktop& CurrentDesktop();

// The program's plain message: no owner, task-modal, OK only, titled "信息：".
void ShowInfoMessage(const std::string& text);
// The same with a detail under the text.
void ShowInfoMessage(const std::string& text, const std::string& detail);

// The main window as the start-up and the gate drive it (window thread only).
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  // Destroys the window; the program ends once its main window is gone.
  virtual void Destroy() = 0;
  virtual bool Exists() const = 0;
};

// The hidden browser that a run sends to a trade-card page (window thread only).
class BrowserControl {
 public:
  virtual ~BrowserControl() = default;
  // Silent: the page can raise no dialog of its own.
  virtual void SetSilent(bool silent) = 0;
  // Starts the navigation and returns without waiting for it.
  virtual void Navigate(const std::string& address) = 0;
};

}  // namespace marlowen
