#include "app/widgets/notice_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>

#include "app/widgets/click_label.h"
#include "app/widgets/window_caption.h"

namespace marlowen {

namespace {

// The close picture kept with the window: one 25 x 25 image, 32 bits a pixel.
QPixmap ClosePictureImage() {
  QImage image(25, 25, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xd9, 0x3a, 0x2b));
  painter.drawEllipse(QRectF(1, 1, 23, 23));
  painter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(8, 8), QPointF(17, 17));
  painter.drawLine(QPointF(17, 8), QPointF(8, 17));
  painter.end();
  return QPixmap::fromImage(image);
}

QFont PixelFont(int pixels, bool bold) {
  QFont font;
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

NoticeWindow::NoticeWindow() {
  setObjectName("NoticeWindow");
  setWindowTitle(QString());
  setGeometry(50, 50, 414, 273);

  title_ = new QLabel(QString::fromUtf8("温馨提示"), this);
  title_->setObjectName(QString::fromUtf8("标签1"));
  title_->setGeometry(0, 32, 416, 27);
  title_->setFont(PixelFont(29, true));
  // The title comes from the maker's page over plain http: markup in it must never take
  // effect (a tag could restyle the pop-up or load a local file).
  title_->setTextFormat(Qt::PlainText);

  content_ = new QPlainTextEdit(this);
  content_->setObjectName(QString::fromUtf8("编辑框1"));
  content_->setGeometry(11, 72, 392, 184);
  content_->setFont(PixelFont(20, false));

  close_ = new ClickLabel(this);
  close_->setObjectName(QString::fromUtf8("图片框1"));
  close_->setGeometry(382, 6, 26, 26);
  close_->setPixmap(ClosePictureImage());
}

void NoticeWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The designed caption is empty; left to Qt, the desktop would show the program's name.
  ShowEmptyCaption(this);
}

void NoticeWindow::closeEvent(QCloseEvent* event) {
  if (!onCloseRequested_) {
    QWidget::closeEvent(event);
    return;
  }
  event->ignore();
  onCloseRequested_();
}

}  // namespace marlowen
