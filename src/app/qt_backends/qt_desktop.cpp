#include "app/qt_backends/qt_desktop.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include "app/qt_backends/local_text.h"
#include "app/qt_backends/window_thread.h"

namespace marlowen {

namespace {

// Windows' button numbers for the buttons a box type offers, in the order they show.
struct BoxButton {
  QMessageBox::StandardButton qt;
  int number;
};

std::vector<BoxButton> ButtonsOf(unsigned type) {
  using B = QMessageBox;
  switch (type & 0xF) {
    case 1: return {{B::Ok, 1}, {B::Cancel, 2}};
    case 2: return {{B::Abort, 3}, {B::Retry, 4}, {B::Ignore, 5}};
    case 3: return {{B::Yes, 6}, {B::No, 7}, {B::Cancel, 2}};
    case 4: return {{B::Yes, 6}, {B::No, 7}};
    case 5: return {{B::Retry, 4}, {B::Cancel, 2}};
    default: return {{B::Ok, 1}};
  }
}

QMessageBox::Icon IconOf(unsigned type) {
  switch (type & 0xF0) {
    case 0x10: return QMessageBox::Critical;
    case 0x20: return QMessageBox::Question;
    case 0x30: return QMessageBox::Warning;
    case 0x40: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// The live top-level widget behind a handle, or null: a handle is only ever compared,
// never dereferenced, until it is found among the live windows.
QWidget* LiveWindow(WindowHandle handle) {
  if (handle == 0) return nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (HandleOf(widget) == handle) return widget;
  }
  return nullptr;
}

bool CountsAsWindow(const QWidget* widget) {
  const Qt::WindowType kind = widget->windowType();
  return kind != Qt::Popup && kind != Qt::ToolTip && kind != Qt::Desktop && kind != Qt::SplashScreen;
}

int RunBox(WindowHandle owner, const QString& text, const QString& title, unsigned type, const QString& detail) {
  QMessageBox box(IconOf(type), title, text, QMessageBox::NoButton, LiveWindow(owner));
  if (!detail.isEmpty()) box.setInformativeText(detail);
  const std::vector<BoxButton> buttons = ButtonsOf(type);
  for (const BoxButton& b : buttons) box.addButton(b.qt);
  // Enter answers with the first button, as a box without a default button of its own
  // does on Windows: "确定" where there is one.
  box.setDefaultButton(buttons.front().qt);
  // Closing the box is Cancel where there is one, else the box's only or last answer.
  QMessageBox::StandardButton escape = buttons.back().qt;
  for (const BoxButton& b : buttons) {
    if (b.qt == QMessageBox::Cancel) escape = b.qt;
  }
  box.setEscapeButton(escape);
  box.setWindowModality((type & box::kTaskModal) != 0 || box.parentWidget() == nullptr ? Qt::ApplicationModal
                                                                                        : Qt::WindowModal);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  const QMessageBox::StandardButton pressed = clicked == nullptr ? escape : box.standardButton(clicked);
  for (const BoxButton& b : buttons) {
    if (b.qt == pressed) return b.number;
  }
  return buttons.back().number;
}

}  // namespace

WindowHandle HandleOf(const QWidget* window) { return reinterpret_cast<WindowHandle>(window); }

void ShowInfoText(const QString& text) {
  if (auto* desktop = dynamic_cast<QtDesktop*>(&CurrentDesktop())) {
    desktop->ShowTextBox(0, text, QString::fromUtf8("信息："), box::kOk | box::kTaskModal);
  } else {
    ShowInfoMessage(QStringToLocal(text));
  }
}

int QtDesktop::ShowMessageBox(WindowHandle owner, const std::string& text, const std::string& title,
                              unsigned type) {
  return ShowTextBox(owner, LocalToQString(text), LocalToQString(title), type);
}

int QtDesktop::ShowMessageBoxWithDetail(WindowHandle owner, const std::string& text, const std::string& detail,
                                        const std::string& title, unsigned type) {
  return ShowTextBox(owner, LocalToQString(text), LocalToQString(title), type, LocalToQString(detail));
}

int QtDesktop::ShowTextBox(WindowHandle owner, const QString& text, const QString& title, unsigned type,
                           const QString& detail) {
  int result = box::kButtonOk;
  RunOnWindowThread([&] { result = RunBox(owner, text, title, type, detail); });
  return result;
}

void QtDesktop::SetClipboardText(const std::string& localText) {
  const QString text = LocalToQString(localText);
  RunOnWindowThread([&] {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
  });
}

ScreenSize QtDesktop::PrimaryScreenSize() {
  ScreenSize size;
  RunOnWindowThread([&] {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      size = {screen->geometry().width(), screen->geometry().height()};
    }
  });
  return size;
}

std::vector<WindowHandle> QtDesktop::TopLevelWindows() {
  // Qt knows no stacking order of its own; the active window counts as the topmost,
  // then the windows from the newest native window back, then those never shown.
  std::vector<WindowHandle> handles;
  RunOnWindowThread([&] {
    QList<QWidget*> widgets;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (CountsAsWindow(widget)) widgets.append(widget);
    }
    QList<QWidget*> ordered;
    if (QWidget* active = QApplication::activeWindow(); active != nullptr && widgets.contains(active)) {
      ordered.append(active);
    }
    const QWindowList native = QGuiApplication::topLevelWindows();
    for (auto it = native.crbegin(); it != native.crend(); ++it) {
      for (QWidget* widget : widgets) {
        if (widget->windowHandle() == *it && !ordered.contains(widget)) ordered.append(widget);
      }
    }
    for (QWidget* widget : widgets) {
      if (!ordered.contains(widget)) ordered.append(widget);
    }
    for (QWidget* widget : ordered) handles.push_back(HandleOf(widget));
  });
  return handles;
}

std::string QtDesktop::WindowClassName(WindowHandle window) {
  std::string name;
  RunOnWindowThread([&] {
    if (const QWidget* widget = LiveWindow(window)) {
      const QVariant property = widget->property(kWindowClassProperty);
      name = property.isValid() ? QStringToLocal(property.toString()) : widget->metaObject()->className();
    }
  });
  return name;
}

std::string QtDesktop::WindowTitle(WindowHandle window) {
  std::string title;
  RunOnWindowThread([&] {
    if (const QWidget* widget = LiveWindow(window)) title = QStringToLocal(widget->windowTitle());
  });
  return title;
}

bool QtDesktop::IsWindowVisible(WindowHandle window) {
  bool visible = false;
  RunOnWindowThread([&] {
    if (const QWidget* widget = LiveWindow(window)) visible = widget->isVisible();
  });
  return visible;
}

void QtDesktop::OpenAddress(const std::string& address) {
  // A bare host name is a web address, as the shell takes it.
  const QUrl url = QUrl::fromUserInput(LocalToQString(address));
  RunOnWindowThread([&] {
    if (url.isValid()) QDesktopServices::openUrl(url);
  });
}

}  // namespace marlowen
