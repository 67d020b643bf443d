#include "app/widgets/buyer_list_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <algorithm>
#include <array>
#include <vector>
#include <functional>
#include <string>

#include "app/widgets/control_views.h"
#include "app/qt_backends/local_text.h"

namespace marlowen {

namespace {

struct Column {
  const char* heading;
  int width;
};
constexpr std::array<Column, ListControl::kCellCount> kColumns = {{
    {"序号", 40},
    {"旺旺帐号", 165},
    {"添加状态", 115},
    {"标签状态", 115},
}};

// A cell may hold a line of up to a kilobyte; Qt lays out all of a text it is given, so
// the view is given no more than fits in its columns many times over.
constexpr qsizetype kShownChars = 300;

// Repaints the view at most once a frame, and only when what it shows has changed: writes
// come once per imported row and from every worker, mostly to rows off screen, and a
// paint costs the rows on screen whatever changed. Scrolling, resizing, the selection and
// inserted rows the view repaints on its own.
class FramePacer final : public QObject {
 public:
  static constexpr int kFrameMs = 16;
  using Shown = std::function<std::string()>;

  FramePacer(QWidget* viewport, Shown shown) : QObject(viewport), viewport_(viewport), shown_(std::move(shown)) {
    next_.setSingleShot(true);
    next_.setTimerType(Qt::PreciseTimer);
    connect(&next_, &QTimer::timeout, this, &FramePacer::Paint);
  }

  void Request() {
    if (next_.isActive()) return;
    const qint64 since = lastPaint_.isValid() ? lastPaint_.elapsed() : kFrameMs;
    if (since >= kFrameMs) {
      Paint();
    } else {
      next_.start(kFrameMs - static_cast<int>(since));
    }
  }

 private:
  void Paint() {
    lastPaint_.start();
    // A hidden list has nothing on screen to compare; it is painted whole when it shows,
    // and what it shows then is not known here.
    if (!viewport_->isVisible()) {
      lastShown_.clear();
      return;
    }
    std::string shown = shown_();
    if (shown == lastShown_) return;
    lastShown_ = std::move(shown);
    viewport_->update();
  }

  QWidget* viewport_;
  Shown shown_;
  std::string lastShown_;
  QElapsedTimer lastPaint_;
  QTimer next_;
};

// The texts of the rows on screen, with where they start.
std::string ShownCells(const QTableView* view, const ListControl& list) {
  const int rows = view->model()->rowCount();
  const int first = view->indexAt(QPoint(0, 0)).row();
  if (first < 0) return {};
  const QModelIndex bottom = view->indexAt(QPoint(0, view->viewport()->height() - 1));
  const int last = bottom.isValid() ? bottom.row() : rows - 1;
  std::string shown = std::to_string(first);
  for (int row = first; row <= last; ++row) {
    for (int cell = 0; cell < ListControl::kCellCount; ++cell) {
      shown += '\0';
      shown += list.CellText(row, cell);
    }
  }
  return shown;
}

// The view's selected rows, read off its ranges: a hundred thousand rows selected are one
// range, where a list of them would be a hundred thousand indexes.
std::vector<RowRange> SelectedRangesOf(const QTableView* view) {
  std::vector<RowRange> ranges;
  for (const QItemSelectionRange& range : view->selectionModel()->selection()) {
    ranges.push_back({range.top(), range.bottom()});
  }
  std::sort(ranges.begin(), ranges.end(), [](const RowRange& a, const RowRange& b) { return a.first < b.first; });
  // Columns selected apart give one row range each: they are one.
  std::vector<RowRange> merged;
  for (const RowRange& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().last + 1) {
      merged.back().last = std::max(merged.back().last, range.last);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// A row as high as the style makes a line of the list's text, Chinese included (its font
// may stand taller than the Latin one).
int RowHeight(const QTableView* view) {
  QStyleOptionViewItem option;
  option.initFrom(view);
  option.features = QStyleOptionViewItem::HasDisplay;
  option.text = QString::fromUtf8(kColumns[1].heading);
  return view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view).height();
}

}  // namespace

BuyerListModel::BuyerListModel(const ListControl& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list) {
  tick_.setSingleShot(true);
  connect(&tick_, &QTimer::timeout, this, &BuyerListModel::Tick);
  shownRows_ = list_.RowCount();
  rowsAtTick_ = shownRows_;
  removals_ = list_.Removals();
}

int BuyerListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows_; }

int BuyerListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ListControl::kCellCount;
}

QVariant BuyerListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::ToolTipRole) {
    // Why the row failed or stayed unfinished, over its status cells, which keep their texts.
    const bool statusCell = index.column() == BuyerCell::kAddStatus || index.column() == BuyerCell::kTagStatus;
    if (!statusCell) return {};
    const std::string reason = list_.Reason(index.row());
    return reason.empty() ? QVariant() : QVariant(LocalToQString(reason));
  }
  if (role != Qt::DisplayRole) return {};
  QString text = LocalToQString(list_.CellText(index.row(), index.column()));
  if (text.size() > kShownChars) {
    text.truncate(kShownChars);
    text.append(QChar(0x2026));  // "…": the cell holds more
  }
  return text;
}

QVariant BuyerListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      section >= ListControl::kCellCount) {
    return {};
  }
  return QString::fromUtf8(kColumns[static_cast<std::size_t>(section)].heading);
}

void BuyerListModel::AnnounceRows() {
  // Rows taken out: the view lays out every row anew, which for a table costs next to
  // nothing, and forgets its selection, which the list forgot too.
  if (const std::uint64_t removals = list_.Removals(); removals != removals_) {
    beginResetModel();
    removals_ = removals;
    shownRows_ = list_.RowCount();
    rowsAtTick_ = shownRows_;
    endResetModel();
  }
  if (list_.RowCount() > shownRows_ && !tick_.isActive()) tick_.start(kQuietMs);
}

void BuyerListModel::Tick() {
  const int rows = list_.RowCount();
  if (rows <= shownRows_) return;
  const bool quiet = rows == rowsAtTick_;
  rowsAtTick_ = rows;
  if (!quiet && sinceAnnounce_.isValid() && sinceAnnounce_.elapsed() < AnnounceInterval()) {
    tick_.start(kQuietMs);
    return;
  }
  beginInsertRows({}, shownRows_, rows - 1);
  shownRows_ = rows;
  endInsertRows();
  sinceAnnounce_.start();
}

void BindBuyerList(ListControl& list, QTableView* view) {
  auto* model = new BuyerListModel(list, view);
  view->setModel(model);
  // A report-style list: whole rows, no grid, no row headings, and every row as high as
  // the next. A table view keeps no record per row beyond its row heading's size, so
  // rows announced to it cost it next to nothing however long the list is (a tree view
  // lays out all of its rows again at every announcement).
  view->verticalHeader()->hide();
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->verticalHeader()->setMinimumSectionSize(1);
  view->verticalHeader()->setDefaultSectionSize(RowHeight(view));
  view->setShowGrid(false);
  view->setWordWrap(false);
  view->setCornerButtonEnabled(false);
  view->setTabKeyNavigation(false);
  // The seller selects rows to delete with Shift and Ctrl, or all of them with Ctrl+A.
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  QHeaderView* header = view->horizontalHeader();
  header->setStretchLastSection(false);
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int i = 0; i < ListControl::kCellCount; ++i) {
    header->resizeSection(i, kColumns[static_cast<std::size_t>(i)].width);
  }

  // The control's rows follow the seller's choice, and the view follows the control's
  // rows once the view knows them.
  QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view,
                   [&list, view] { list.SetSelectedRanges(SelectedRangesOf(view)); });
  auto showSelected = [&list, view, model] {
    const std::vector<RowRange> selected = list.SelectedRanges();
    if (selected == SelectedRangesOf(view) || (!selected.empty() && selected.back().last >= model->rowCount())) return;
    QItemSelection selection;
    for (const RowRange& range : selected) selection.select(model->index(range.first, 0), model->index(range.last, 0));
    view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  };
  QObject::connect(model, &QAbstractItemModel::rowsInserted, view, showSelected);

  auto* pacer = new FramePacer(view->viewport(), [view, &list] { return ShownCells(view, list); });
  RefreshOnChange(list, view, [model, showSelected, pacer] {
    model->AnnounceRows();
    showSelected();
    // Cells are read as they are painted, so a repaint of what shows is all a write needs.
    pacer->Request();
  });
}

}  // namespace marlowen
