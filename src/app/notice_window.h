#pragma once

#include <QWidget>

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

 private:
  QLabel* title_;
  QPlainTextEdit* content_;
  ClickLabel* close_;
};

}  // namespace marlowen
