/*
 * Asks where to export to and returns a name ending in .csv or .xlsx, or nothing on cancel. The
 * constructor wraps the dialog in a callable, which Ask runs before it completes the name.
 */
#include "app/save_file_dialog.h"

#include <QFileDialog>
#include <QPointer>

namespace marlowen {

namespace {

const char* const kXlsxFilter = "Excel 工作簿 (*.xlsx)";
const char* const kCsvFilter = "CSV 文件 (*.csv)";

}  // namespace

SaveFileDialog::SaveFileDialog(QWidget* parent) {
  chooser_ = [owner = QPointer<QWidget>(parent)](bool& xlsxChosen) -> std::optional<QString> {
    const QString xlsx = QString::fromUtf8(kXlsxFilter);
    QString selected = xlsx;
    const QString chosen = QFileDialog::getSaveFileName(owner, QString::fromUtf8("导出结果"), QString(),
                                                        xlsx + ";;" + QString::fromUtf8(kCsvFilter), &selected);
    if (chosen.isEmpty()) return std::nullopt;
    xlsxChosen = selected == xlsx;
    return chosen;
  };
}

std::optional<QString> SaveFileDialog::Ask() {
  bool xlsx = true;
  std::optional<QString> name = chooser_(xlsx);
  if (!name) return std::nullopt;
  // A typed ending wins over the filter: "a.csv" stays under the Excel filter, while "report"
  // becomes "report.xlsx".
  if (!name->endsWith(".csv", Qt::CaseInsensitive) && !name->endsWith(".xlsx", Qt::CaseInsensitive)) {
    *name += xlsx ? ".xlsx" : ".csv";
  }
  return name;
}

}  // namespace marlowen
