#pragma once

#include <optional>
#include <vector>

#include "app/widgets/column_sample.h"

class QWidget;

namespace marlowen {

// The small box that asks which column of an order file holds the buyers, when no header
// names it: each header with the first values under it. The chosen column's index, or no
// value after Cancel.
std::optional<int> PickBuyerColumn(QWidget* parent, const std::vector<ColumnSample>& columns);

}  // namespace marlowen
