#include "app/widgets/save_file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

namespace marlowen {

namespace {

const char* const kXlsxFilter = "Excel 工作簿 (*.xlsx)";
const char* const kCsvFilter = "CSV 文件 (*.csv)";

// A name without ".csv" or ".xlsx" gets the ending of the kind chosen.
QString WithChosenSuffix(QString name, bool xlsx) {
  if (!name.endsWith(".csv", Qt::CaseInsensitive) && !name.endsWith(".xlsx", Qt::CaseInsensitive)) {
    name += xlsx ? ".xlsx" : ".csv";
  }
  return name;
}

// Qt asks about replacing the name as typed; the file written is the name with its ending,
// so this dialog asks about that one itself.
class ExportDialog : public QFileDialog {
 public:
  explicit ExportDialog(QWidget* parent) : QFileDialog(parent, QString::fromUtf8("导出结果")) {
    setAcceptMode(AcceptSave);
    setFileMode(AnyFile);
    // The native dialogs ask their own question before this one could see the name.
    setOptions(DontUseNativeDialog | DontConfirmOverwrite);
    setNameFilters({QString::fromUtf8(kXlsxFilter), QString::fromUtf8(kCsvFilter)});
  }

  bool XlsxChosen() const { return selectedNameFilter() == QString::fromUtf8(kXlsxFilter); }

  void accept() override {
    const QStringList files = selectedFiles();
    // A folder typed in is opened by the dialog, and nothing is asked.
    if (files.size() == 1 && !QFileInfo(files.first()).isDir()) {
      const QFileInfo written(WithChosenSuffix(files.first(), XlsxChosen()));
      if (written.exists() &&
          QMessageBox::warning(this, windowTitle(), QString::fromUtf8("%1 已存在。\n要替换它吗？").arg(written.fileName()),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        return;
      }
    }
    QFileDialog::accept();
  }
};

}  // namespace

SaveFileDialog::SaveFileDialog(QWidget* parent) {
  chooser_ = [owner = QPointer<QWidget>(parent)](bool& xlsxChosen) -> std::optional<QString> {
    ExportDialog dialog(owner);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    xlsxChosen = dialog.XlsxChosen();
    return dialog.selectedFiles().first();
  };
}

std::optional<QString> SaveFileDialog::Ask() {
  bool xlsx = true;
  std::optional<QString> name = chooser_(xlsx);
  if (!name) return std::nullopt;
  return WithChosenSuffix(*name, xlsx);
}

}  // namespace marlowen
