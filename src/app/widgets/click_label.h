#pragma once

#include <QLabel>

namespace marlowen {

// A label or picture box that reports a press of the left button, as the window's link
// controls and pictures react.
class ClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

 signals:
  void pressed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace marlowen
