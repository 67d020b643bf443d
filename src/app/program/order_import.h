#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/widgets/column_sample.h"
#include "platform/controls.h"

namespace marlowen {

// Asks which column holds the buyers; the column's index, or no value when the seller
// declines.
using HeaderPicker = std::function<std::optional<int>(const std::vector<ColumnSample>& columns)>;

struct OrderImportResult {
  int imported = 0;    // rows appended
  int duplicates = 0;  // buyers dropped as already in this file
  int blanks = 0;      // rows whose buyer cell was blank
  bool failed = false;     // the file could not be read; nothing was appended
  bool cancelled = false;  // the seller declined to pick a column; nothing was appended
};

// "导入订单表格": reads the buyer column of an order export or a spreadsheet (CSV, XLSX,
// XLS) and appends one row per buyer, as "导入旺旺" appends a line: in the local code page,
// marked "编码无法表示" or "帐号过长" where the ID can never name a buyer. Blank cells are
// skipped and a buyer who comes again is dropped. The column is the first whose header is
// one of the names order exports give it; without one, `pick` asks the seller. Ends with one
// box: the counts, or the file and why it could not be read, in which case nothing is
// appended. Unlike "导入旺旺", it appends to a list of any length.
OrderImportResult ImportOrderFile(ListControl& list, const std::string& path, const HeaderPicker& pick);

}  // namespace marlowen
