#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace marlowen {

class HistoryFilter;

// One recorded list as "历史名单" shows it.
struct HistoryLine {
  qint64 id = 0;
  qint64 importedAt = 0;  // seconds since the epoch
  QString fileName;
  qint64 rows = 0;
  qint64 added = 0;
  qint64 tagged = 0;
  qint64 failed = 0;
  qint64 unfinished = 0;
  QString tags;
  QString shop;
};

// "历史名单": a line per recorded list, sortable by each column, filtered by shop (the
// current one at first, every shop when it is null) and by the days it was imported in. The lines come in pages while
// the dialog is up; its buttons hand the chosen line on.
class HistoryDialog final : public QDialog {
 public:
  struct Commands {
    std::function<void(const HistoryLine&)> load;        // "载入"
    std::function<void(const HistoryLine&)> exportList;  // "导出"
    std::function<void(const HistoryLine&)> remove;      // "删除"
  };
  enum Column { kImportedAt, kFileName, kRows, kAdded, kTagged, kFailed, kUnfinished, kTags, kShop, kColumns };

  HistoryDialog(QWidget* parent, const QString& currentShop, Commands commands);

  // Each line takes the place of the one with its id, or comes in as a new one; the
  // seller's sort, filter and choice stay.
  void PutLines(const std::vector<HistoryLine>& lines);
  // No line, while the record is read afresh.
  void Clear();
  // Every list is in: the line under the table says how many.
  void SetComplete();
  void RemoveLine(qint64 id);
  // The shop the filter shows; a null text for every shop.
  void ShowShop(const QString& shop);
  // "全部日期" (0) or the last `days` days.
  void ShowDays(int days);
  QTableView* Table() const { return table_; }
  // The line shown at `row` of the table, as sorted and filtered now.
  HistoryLine LineAt(int row) const;

 private:
  void AddShop(const QString& shop);
  // The model's row of the line with `id`; -1 when there is none.
  int RowOf(qint64 id) const;
  void UpdateCount();
  void UpdateButtons();
  void Run(const std::function<void(const HistoryLine&)>& command);

  Commands commands_;
  QStandardItemModel* model_;
  HistoryFilter* filter_;
  QTableView* table_;
  QComboBox* shops_;
  QComboBox* days_;
  QLabel* count_;
  QPushButton* load_;
  QPushButton* export_;
  QPushButton* remove_;
  std::vector<HistoryLine> lines_;  // by the model's row
  bool complete_ = false;
};

}  // namespace marlowen
