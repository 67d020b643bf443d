#pragma once

// A desktop for tests: answers message boxes from a queue, records every box and every
// opened address, and has the windows the test gives it.

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "text/code_page.h"

namespace marlowen::testing {

struct ShownBox {
  WindowHandle owner;
  std::string text;
  std::string title;
  unsigned type;
};

class FakeDesktop final : public Desktop {
 public:
  FakeDesktop() { SetDesktop(this); }
  ~FakeDesktop() override { SetDesktop(nullptr); }

  // Buttons the next boxes answer with, in order; OK once they run out.
  std::deque<int> answers;
  std::vector<ShownBox> boxes;
  // Also writes every box to stderr, for a test that watches another process.
  bool echoBoxes = false;
  std::vector<std::string> opened;
  struct Window {
    WindowHandle handle;
    std::string className;
    std::string title;  // local text
    bool visible;
  };
  std::vector<Window> windows;  // topmost first
  ScreenSize screen{1024, 768};

  int ShowMessageBox(WindowHandle owner, const std::string& text, const std::string& title,
                     unsigned type) override {
    std::lock_guard lock(mutex_);
    boxes.push_back({owner, text, title, type});
    if (echoBoxes) {
      std::fprintf(stderr, "box|%s|%s|%u\n", LocalToUtf8(text).c_str(), LocalToUtf8(title).c_str(), type);
    }
    if (answers.empty()) return box::kButtonOk;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void SetClipboardText(const std::string&) override {}
  ScreenSize PrimaryScreenSize() override { return screen; }
  std::vector<WindowHandle> TopLevelWindows() override {
    std::vector<WindowHandle> handles;
    for (const Window& w : windows) handles.push_back(w.handle);
    return handles;
  }
  std::string WindowClassName(WindowHandle window) override {
    const Window* w = Find(window);
    return w != nullptr ? w->className : std::string();
  }
  std::string WindowTitle(WindowHandle window) override {
    const Window* w = Find(window);
    return w != nullptr ? w->title : std::string();
  }
  bool IsWindowVisible(WindowHandle window) override {
    const Window* w = Find(window);
    return w != nullptr && w->visible;
  }
  void OpenAddress(const std::string& address) override { opened.push_back(address); }

 private:
  const Window* Find(WindowHandle handle) const {
    for (const Window& w : windows) {
      if (w.handle == handle) return &w;
    }
    return nullptr;
  }

  std::mutex mutex_;
};

// The main window as the gate and the start-up see it.
class FakeWindow final : public WindowControl {
 public:
  bool visible = true;
  bool enabled = true;
  bool destroyed = false;
  void Show() override { visible = true; }
  void Hide() override { visible = false; }
  void SetEnabled(bool on) override { enabled = on; }
  void Destroy() override { destroyed = true, visible = false; }
  bool Exists() const override { return !destroyed; }
};

}  // namespace marlowen::testing
