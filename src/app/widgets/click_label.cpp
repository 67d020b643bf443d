/*
 * Passes mouse presses on to QLabel, then reports left-button ones as pressed().
 */
#include "app/widgets/click_label.h"

#include <QMouseEvent>

namespace marlowen {

void ClickLabel::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) emit pressed();
}

}  // namespace marlowen
