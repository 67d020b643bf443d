#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdint>

#include "platform/controls.h"

class QTableView;

namespace marlowen {

// The buyer list as a table model: it holds nothing of its own and reads every cell from
// the list control when the view paints, so a million rows cost the view no items.
class BuyerListModel final : public QAbstractTableModel {
 public:
  BuyerListModel(const ListControl& list, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Tells the view of rows taken out at once, and of the rows appended since the last
  // report soon but not at once: the
  // view works out where all of its rows lie anew after every report (a short pass over
  // them, a few milliseconds for millions), so while rows keep coming they are reported at
  // most every AnnounceInterval(), and once they stop, within a few frames.
  void AnnounceRows();

  // Grows with the list, so that those passes never take more than a few percent of an
  // import's time, and the import's time grows only as the list does.
  int AnnounceInterval() const { return std::max(kMinAnnounceIntervalMs, shownRows_ / kRowsPerAnnounceMs); }

  static constexpr int kMinAnnounceIntervalMs = 100;
  static constexpr int kRowsPerAnnounceMs = 2000;
  static constexpr int kQuietMs = 20;

 private:
  void Tick();

  const ListControl& list_;
  int shownRows_ = 0;
  int rowsAtTick_ = 0;
  std::uint64_t removals_ = 0;  // the list's Removals() the view has laid its rows out for
  QElapsedTimer sinceAnnounce_;
  QTimer tick_;
};

// Makes `view` show `list`: columns with their headings and widths, the selected rows that
// the list control follows, repaints coalesced from writes of any thread.
void BindBuyerList(ListControl& list, QTableView* view);

}  // namespace marlowen
