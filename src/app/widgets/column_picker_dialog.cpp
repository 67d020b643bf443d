/*
 * Runs a modal dialog with one table row per column of the order file and returns the index of the
 * row the seller settles on. The table is never sorted, so a row number is also the index into
 * `columns`. A double click on a row answers like the OK button.
 */
#include "app/widgets/column_picker_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace marlowen {

std::optional<int> PickBuyerColumn(QWidget* parent, const std::vector<ColumnSample>& columns) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("选择买家列"));
  dialog.setWindowTitle(QString::fromUtf8("选择买家列"));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QString::fromUtf8("表格里没有找到“买家会员名”一类的表头，请选出旺旺号所在的列：")));
  auto* table = new QTableWidget(static_cast<int>(columns.size()), 2);
  table->setHorizontalHeaderLabels({QString::fromUtf8("表头"), QString::fromUtf8("前几行的内容")});
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells stay read-only, so a double click accepts the dialog without opening an editor.
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  for (int row = 0; row < static_cast<int>(columns.size()); ++row) {
    const ColumnSample& column = columns[static_cast<std::size_t>(row)];
    table->setItem(row, 0, new QTableWidgetItem(column.header));
    table->setItem(row, 1, new QTableWidgetItem(column.firstValues.join(QString::fromUtf8("、"))));
  }
  table->resizeColumnToContents(0);
  layout->addWidget(table);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setText(QString::fromUtf8("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8("取消"));
  // Nothing is selected at first; with empty `columns` nothing can be, which leaves only a way out
  // without a value.
  ok->setEnabled(false);
  QObject::connect(table, &QTableWidget::itemSelectionChanged, ok,
                   [table, ok] { ok->setEnabled(!table->selectedItems().isEmpty()); });
  QObject::connect(table, &QTableWidget::cellDoubleClicked, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog.resize(420, 300);
  // exec() blocks until the dialog closes. With the third row chosen currentRow() is 2, and 2
  // comes back; a cancel gives no value.
  if (dialog.exec() != QDialog::Accepted || table->currentRow() < 0) return std::nullopt;
  return table->currentRow();
}

}  // namespace marlowen
