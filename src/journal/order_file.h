#pragma once

// The seller's order exports and kept spreadsheets, read as the rows of their first sheet:
// CSV (RFC 4180 with the "="…"" form that keeps numbers as text, in UTF-8, UTF-16 or the
// local code page), XLSX and the older XLS.

#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/text_file.h"

namespace marlowen {

// Why a file gave no rows, or stopped giving them.
struct OrderFileFailure {
  FileProblem problem = FileProblem::kNone;  // the file could not be opened
  int error = 0;                             // the errno value behind `problem`
  std::string reason;                        // otherwise why it is not a readable table (UTF-8)

  bool Failed() const { return problem != FileProblem::kNone || !reason.empty(); }
};

// How the cells of a sheet are written: a CSV in the local code page gives its bytes as they
// are; every other file gives UTF-8.
enum class OrderCellEncoding { kLocal, kUtf8 };

// The first sheet of an order file, row by row from the top.
class OrderSheet {
 public:
  virtual ~OrderSheet() = default;

  // The cells of the next row, from the first column to the last one the row holds, a
  // blank cell as the empty text; numbers as a spreadsheet shows them. False at the end of
  // the sheet, or once reading failed (Failure() says why).
  virtual bool NextRow(std::vector<std::string>& cells) = 0;

  OrderCellEncoding Encoding() const { return encoding_; }
  const OrderFileFailure& Failure() const { return failure_; }

 protected:
  OrderCellEncoding encoding_ = OrderCellEncoding::kUtf8;
  OrderFileFailure failure_;
};

// The sheet, or why the file cannot be read as its name says.
using OpenedOrderSheet = tl::expected<std::unique_ptr<OrderSheet>, OrderFileFailure>;

// Opens the file as the kind its name ends in (".csv", ".xlsx", ".xls", in any case). A file
// whose content is another kind (a workbook named ".csv", a renamed picture, a broken zip, a
// workbook under a password) is refused with the reason.
OpenedOrderSheet OpenOrderFile(const std::string& path);

}  // namespace marlowen
