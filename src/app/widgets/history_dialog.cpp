/*
 * Keeps the recorded lists in `lines_` and, row for row, in a model, which a proxy sorts and
 * filters for the table. A change in the shop or day box makes the proxy test the rows again. A
 * button takes the selected table row, maps it back through the proxy to `lines_` and hands that
 * line to its command. Code that adds or removes rows has to treat model and `lines_` alike, since
 * one row number serves both.
 */
#include "app/widgets/history_dialog.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace marlowen {

namespace {

// What a column sorts by: the number or time itself, not its text.
constexpr int kSortRole = Qt::UserRole + 1;
// The shop as recorded, on the shop column and on the shop box's items (none: every shop).
constexpr int kShopRole = Qt::UserRole + 2;

QString ShopText(const QString& shop) { return shop.isEmpty() ? QString::fromUtf8("（未填登录旺旺）") : shop; }

}  // namespace

// Lets a row pass when both its shop and its import time fit. Before the first Set, the null shop
// and the start of 0 limit neither shop nor day.
class HistoryFilter final : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

  void Set(const QVariant& shop, qint64 since) {
    shop_ = shop;
    since_ = since;
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    const QAbstractItemModel& model = *sourceModel();
    // A list imported with no login name is any shop's.
    const QString shop = model.index(row, HistoryDialog::kShop, parent).data(kShopRole).toString();
    // With shop A chosen, lists of A and lists without a login name pass, while those of B are
    // hidden.
    if (!shop_.isNull() && !shop.isEmpty() && shop != shop_.toString()) return false;
    return model.index(row, HistoryDialog::kImportedAt, parent).data(kSortRole).toLongLong() >= since_;
  }

 private:
  QVariant shop_;
  qint64 since_ = 0;
};

HistoryDialog::HistoryDialog(QWidget* parent, const QString& currentShop, Commands commands)
    : QDialog(parent), commands_(std::move(commands)) {
  setObjectName(QStringLiteral("历史名单"));
  setWindowTitle(QString::fromUtf8("历史名单"));
  auto* layout = new QVBoxLayout(this);

  auto* filters = new QHBoxLayout;
  filters->addWidget(new QLabel(QString::fromUtf8("店铺：")));
  shops_ = new QComboBox;
  shops_->setObjectName(QStringLiteral("shops"));
  shops_->addItem(QString::fromUtf8("全部店铺"));
  filters->addWidget(shops_);
  filters->addWidget(new QLabel(QString::fromUtf8("导入时间：")));
  days_ = new QComboBox;
  days_->setObjectName(QStringLiteral("days"));
  // Each item carries its number of days as data, which ShowDays searches for and the filter
  // computes with; 0 means no limit.
  for (const auto& [text, days] : {std::pair{"全部日期", 0}, {"今天", 1}, {"最近7天", 7}, {"最近30天", 30}, {"最近90天", 90}}) {
    days_->addItem(QString::fromUtf8(text), days);
  }
  filters->addWidget(days_);
  filters->addStretch();
  layout->addLayout(filters);

  model_ = new QStandardItemModel(0, kColumns, this);
  model_->setHorizontalHeaderLabels({QString::fromUtf8("导入时间"), QString::fromUtf8("文件"), QString::fromUtf8("行数"),
                                     QString::fromUtf8("添加成功"), QString::fromUtf8("标签成功"),
                                     QString::fromUtf8("失败"), QString::fromUtf8("未完成"), QString::fromUtf8("标签"),
                                     QString::fromUtf8("店铺")});
  filter_ = new HistoryFilter(this);
  filter_->setSourceModel(model_);
  filter_->setSortRole(kSortRole);
  table_ = new QTableView;
  table_->setModel(filter_);
  table_->setSortingEnabled(true);
  table_->sortByColumn(kImportedAt, Qt::DescendingOrder);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(kImportedAt, 130);
  table_->setColumnWidth(kFileName, 150);
  for (int column = kRows; column <= kUnfinished; ++column) table_->setColumnWidth(column, 64);
  table_->setColumnWidth(kTags, 120);
  layout->addWidget(table_);

  auto* buttons = new QHBoxLayout;
  count_ = new QLabel(QString::fromUtf8("正在读取运行记录…"));
  buttons->addWidget(count_);
  buttons->addStretch();
  load_ = new QPushButton(QString::fromUtf8("载入"));
  export_ = new QPushButton(QString::fromUtf8("导出"));
  remove_ = new QPushButton(QString::fromUtf8("删除"));
  auto* close = new QPushButton(QString::fromUtf8("关闭"));
  for (QPushButton* button : {load_, export_, remove_, close}) {
    // Push buttons in a dialog are auto-default unless told otherwise, so Enter could press one of
    // these, deletion included.
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);

  connect(load_, &QPushButton::clicked, this, [this] { Run(commands_.load); });
  connect(export_, &QPushButton::clicked, this, [this] { Run(commands_.exportList); });
  connect(remove_, &QPushButton::clicked, this, [this] { Run(commands_.remove); });
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  // setModel above gave the table this selection model, so the connection has to come after it.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateButtons(); });
  connect(table_, &QTableView::doubleClicked, this, [this] { Run(commands_.load); });
  const auto refilter = [this] {
    const qint64 days = days_->currentData().toLongLong();
    // Today counts as one of the days: 1 starts at today's midnight, 7 at midnight six days ago.
    const qint64 since =
        days == 0 ? 0 : QDateTime(QDate::currentDate().addDays(1 - days), QTime(0, 0)).toSecsSinceEpoch();
    filter_->Set(shops_->currentData(kShopRole), since);
    UpdateCount();
    UpdateButtons();
  };
  connect(shops_, &QComboBox::currentIndexChanged, this, refilter);
  connect(days_, &QComboBox::currentIndexChanged, this, refilter);

  // The seller works for one shop at a time: its lists first, the others one choice away.
  if (!currentShop.isNull()) AddShop(currentShop);
  // The boxes are connected by now, so moving off item 0 runs the filter. With a null shop the
  // index stays 0, and the filter's starting values already fit.
  ShowShop(currentShop);
  UpdateButtons();
  resize(860, 420);
}

// Adds a shop once. The search starts at 1 because item 0 carries no shop, which reads as empty
// text and would match a list without a login name.
void HistoryDialog::AddShop(const QString& shop) {
  for (int i = 1; i < shops_->count(); ++i) {
    if (shops_->itemData(i, kShopRole).toString() == shop) return;
  }
  shops_->addItem(ShopText(shop));
  shops_->setItemData(shops_->count() - 1, shop, kShopRole);
}

// A shop that is not in the box leaves the choice as it was, so AddShop has to come first.
void HistoryDialog::ShowShop(const QString& shop) {
  if (shop.isNull()) return shops_->setCurrentIndex(0);
  for (int i = 1; i < shops_->count(); ++i) {
    if (shops_->itemData(i, kShopRole).toString() == shop) return shops_->setCurrentIndex(i);
  }
}

// `days` must be one of the values the constructor put into the box: 0, 1, 7, 30 or 90.
void HistoryDialog::ShowDays(int days) { days_->setCurrentIndex(days_->findData(days)); }

namespace {

// Puts `line` into the cells of one model row, made new or already there.
void FillCells(const HistoryLine& line, const QList<QStandardItem*>& cells) {
  const auto cell = [&cells](int column, const QString& text, const QVariant& sortBy) {
    QStandardItem* item = cells[column];
    item->setText(text);
    item->setData(sortBy, kSortRole);
    return item;
  };
  cell(HistoryDialog::kImportedAt,
       QDateTime::fromSecsSinceEpoch(line.importedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm")), line.importedAt);
  cell(HistoryDialog::kFileName, line.fileName, line.fileName);
  int column = HistoryDialog::kRows;
  // The figures must stand in the order of the columns from kRows to kUnfinished, since only the
  // counter ties them together.
  for (const qint64 figure : {line.rows, line.added, line.tagged, line.failed, line.unfinished}) {
    cell(column++, QString::number(figure), figure)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  cell(HistoryDialog::kTags, line.tags, line.tags);
  // Sorting and filtering use the recorded shop, not the placeholder ShopText shows for an empty
  // one.
  cell(HistoryDialog::kShop, ShopText(line.shop), line.shop)->setData(line.shop, kShopRole);
}

}  // namespace

int HistoryDialog::RowOf(qint64 id) const {
  for (std::size_t row = 0; row < lines_.size(); ++row) {
    if (lines_[row].id == id) return static_cast<int>(row);
  }
  return -1;
}

// An id that is already known, even from earlier in the same call, is overwritten; a new one is
// appended.
void HistoryDialog::PutLines(const std::vector<HistoryLine>& lines) {
  for (const HistoryLine& line : lines) {
    QList<QStandardItem*> cells;
    if (const int row = RowOf(line.id); row >= 0) {
      // In place: the proxy keeps the seller's choice on the line and sorts it anew.
      for (int column = 0; column < kColumns; ++column) cells.append(model_->item(row, column));
      FillCells(line, cells);
      lines_[static_cast<std::size_t>(row)] = line;
    } else {
      for (int column = 0; column < kColumns; ++column) cells.append(new QStandardItem);
      // Filled before the cells join the model, so the proxy judges and sorts the new row by its
      // real values.
      FillCells(line, cells);
      model_->appendRow(cells);
      lines_.push_back(line);
    }
    AddShop(line.shop);
  }
  UpdateCount();
  UpdateButtons();
}

// The shops in the box and both filter choices stay, so lines read afresh are filtered as before.
void HistoryDialog::Clear() {
  model_->removeRows(0, model_->rowCount());
  lines_.clear();
  complete_ = false;
  UpdateCount();
  UpdateButtons();
}

void HistoryDialog::SetComplete() {
  complete_ = true;
  UpdateCount();
}

void HistoryDialog::RemoveLine(qint64 id) {
  if (const int row = RowOf(id); row >= 0) {
    model_->removeRow(row);
    // Both lose the same row and still match: with row 2 gone, the old row 3 is row 2 in each.
    lines_.erase(lines_.begin() + row);
  }
  UpdateCount();
  UpdateButtons();
}

// If sorting puts model row 5 on top, row 0 maps to 5 and gives a copy of `lines_[5]`. A row
// outside the table gives a default line with id 0.
HistoryLine HistoryDialog::LineAt(int row) const {
  const QModelIndex source = filter_->mapToSource(filter_->index(row, 0));
  if (!source.isValid()) return {};
  return lines_[static_cast<std::size_t>(source.row())];
}

void HistoryDialog::UpdateCount() {
  const QString shown = QString::fromUtf8("显示%1份名单，共%2份").arg(filter_->rowCount()).arg(lines_.size());
  count_->setText(complete_ ? shown : shown + QString::fromUtf8("，正在读取…"));
}

void HistoryDialog::UpdateButtons() {
  const bool chosen = table_->selectionModel()->hasSelection();
  for (QPushButton* button : {load_, export_, remove_}) button->setEnabled(chosen);
}

void HistoryDialog::Run(const std::function<void(const HistoryLine&)>& command) {
  const QModelIndexList chosen = table_->selectionModel()->selectedRows();
  if (chosen.isEmpty() || !command) return;
  // The command works on a copy, so it may call RemoveLine or Clear on this dialog while it still
  // uses the line.
  command(LineAt(chosen.first().row()));
}

}  // namespace marlowen
