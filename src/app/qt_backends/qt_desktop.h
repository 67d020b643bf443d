#pragma once

#include "platform/desktop.h"

#include <QString>

class QWidget;

namespace marlowen {

// The property that carries a top-level window's class name, as the window lookup reads it.
inline constexpr const char* kWindowClassProperty = "windowClass";

// The desktop's services on Qt. Every call may come from any thread: what touches widgets
// runs on the window thread, and the caller waits for it.
class QtDesktop final : public Desktop {
 public:
  int ShowMessageBox(WindowHandle owner, const std::string& text, const std::string& title,
                     unsigned type) override;
  int ShowMessageBoxWithDetail(WindowHandle owner, const std::string& text, const std::string& detail,
                               const std::string& title, unsigned type) override;
  void SetClipboardText(const std::string& localText) override;
  ScreenSize PrimaryScreenSize() override;
  std::vector<WindowHandle> TopLevelWindows() override;
  std::string WindowClassName(WindowHandle window) override;
  std::string WindowTitle(WindowHandle window) override;
  bool IsWindowVisible(WindowHandle window) override;
  void OpenAddress(const std::string& address) override;
  // ShowMessageBox for a text that the local code page cannot hold whole.
  int ShowTextBox(WindowHandle owner, const QString& text, const QString& title, unsigned type,
                  const QString& detail = {});
};

WindowHandle HandleOf(const QWidget* window);

// ShowInfoMessage's box, for a text that the local code page cannot hold whole: a file's
// name may be in any script. A desktop installed in place of the Qt one (a test's, a
// benchmark's) is handed the local text, as with every other box.
void ShowInfoText(const QString& text);
// The same for a question with "确定" and "取消": true for "确定".
bool AskOkCancel(const QString& text);

}  // namespace marlowen
