#pragma once

// The readers behind OpenOrderFile, each given a file whose first bytes showed its kind.

#include <memory>
#include <string>
#include <utility>

#include "sheets/order_file.h"
#include "platform/text_file.h"

namespace marlowen {

// Reading errors come through the sheet's NextRow.
// A text table; its encoding is judged on the whole file, which is read twice for that.
std::unique_ptr<OrderSheet> OpenCsvSheet(OpenedFile file);
// `sheet` as OpenOrderFile counts it.
OpenedOrderSheet OpenXlsxSheet(const std::string& path, std::size_t sheet);
OpenedOrderSheet OpenXlsSheet(const std::string& path, std::size_t sheet);

// `return NotATable(reason);` from a reader's opening: the file is no table it can read.
inline tl::unexpected<OrderFileFailure> NotATable(std::string reason, std::string detail = {}) {
  OrderFileFailure failure;
  failure.reason = std::move(reason);
  failure.detail = std::move(detail);
  return tl::unexpected<OrderFileFailure>(std::move(failure));
}

// A number as a spreadsheet shows it in a cell of the general format: fifteen significant
// digits, so whole numbers below 1e15 in full (an order number or a numeric buyer name stays
// itself, never "1.2345E+9") and a binary fraction's last bits (0.30000000000000004) not.
std::string SpreadsheetNumberText(double value);

}  // namespace marlowen
