/*
 * Lays out a fixed-size window without a close button: a line of text above an endless progress
 * bar.
 */
#include "app/widgets/waiting_note.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace marlowen {

WaitingNote::WaitingNote(const QString& text) {
  setWindowTitle(text);
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(text, this));
  auto* bar = new QProgressBar(this);
  bar->setRange(0, 0);  // moves without telling how far
  bar->setTextVisible(false);
  layout->addWidget(bar);
  // At least 320 pixels wide; a longer text widens it.
  setFixedSize(sizeHint().expandedTo({320, 0}));
}

}  // namespace marlowen
