#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>

#include "platform/controls.h"

class QTreeView;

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

  // Tells the view of the rows appended since the last call. The view lays out all of its
  // rows for every such report, so reports come at most every kAnnounceInterval; a later
  // call, or the timer, reports the rest.
  void AnnounceRows();

  static constexpr int kAnnounceIntervalMs = 100;

 private:
  const ListControl& list_;
  int shownRows_ = 0;
  QElapsedTimer sinceAnnounce_;
  QTimer pendingAnnounce_;
};

// Makes `view` show `list`: columns with their headings and widths, one selected row that
// the list control follows, repaints coalesced from writes of any thread.
void BindBuyerList(ListControl& list, QTreeView* view);

}  // namespace marlowen
