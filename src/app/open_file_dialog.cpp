/*
 * Asks through a replaceable callback and keeps the answer in the file system's encoding.
 */
#include "app/open_file_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QPointer>

namespace marlowen {

OpenFileDialog::OpenFileDialog(QWidget* parent) {
  // QPointer turns null if the parent is destroyed first; the chooser then opens without one.
  chooser_ = [owner = QPointer<QWidget>(parent)]() -> std::optional<QString> {
    const QString chosen = QFileDialog::getOpenFileName(owner);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
  };
}

void OpenFileDialog::Show() {
  if (const std::optional<QString> chosen = chooser_()) fileName_ = QFile::encodeName(*chosen).toStdString();
}

}  // namespace marlowen
