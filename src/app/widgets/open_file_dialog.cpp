/*
 * Asks for a file through a replaceable chooser and keeps the last answer as bytes in the file
 * system's encoding.
 */
#include "app/widgets/open_file_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QPointer>

namespace marlowen {

OpenFileDialog::OpenFileDialog(QWidget* parent, const QString& filter) {
  // The guarded pointer turns null once the parent is destroyed, so the lambda never holds a
  // dangling one.
  chooser_ = [owner = QPointer<QWidget>(parent), filter]() -> std::optional<QString> {
    const QString chosen = QFileDialog::getOpenFileName(owner, {}, {}, filter);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
  };
}

bool OpenFileDialog::Show() {
  const std::optional<QString> chosen = chooser_();
  if (chosen) fileName_ = QFile::encodeName(*chosen).toStdString();
  return chosen.has_value();
}

}  // namespace marlowen
