#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPlainTextEdit;

namespace marlowen {

class ClickLabel;

// The pop-up that shows the maker's notice: a title, a text and a close picture. It is
// laid out here; the notice step fills, moves and closes it.
class NoticeWindow final : public QWidget {
 public:
  NoticeWindow();

  QLabel* Title() const { return title_; }            // 标签1
  QPlainTextEdit* Content() const { return content_; }  // 编辑框1
  ClickLabel* ClosePicture() const { return close_; }   // 图片框1

  // What closing the window by its frame (title-bar button, window manager) does in place
  // of Qt's own hiding.
  void OnCloseRequested(std::function<void()> handler) { onCloseRequested_ = std::move(handler); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::function<void()> onCloseRequested_;
  QLabel* title_;
  QPlainTextEdit* content_;
  ClickLabel* close_;
};

}  // namespace marlowen
