#pragma once

// The seller's order exports and kept spreadsheets, read as the rows of one sheet:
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
  std::string detail;                        // for the log: a library's own words, if any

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
  // From the next row on only `column`'s text is asked for: the other cells come as the
  // empty text when blank and as some text otherwise. A workbook then keeps only that
  // column's texts, not every text of the sheet.
  virtual void OnlyColumnFromHere(std::size_t /*column*/) {}

  OrderCellEncoding Encoding() const { return encoding_; }
  const OrderFileFailure& Failure() const { return failure_; }
  // The sheet's name as the workbook gives it (UTF-8); empty for a text table.
  const std::string& Name() const { return name_; }
  // How many sheets the workbook holds; 1 for a text table.
  std::size_t SheetCount() const { return sheetCount_; }
  // The number of the row NextRow gave last, as the sheet counts its rows (from 1).
  std::size_t RowNumber() const { return rowNumber_; }
  // The columns of that row whose cell holds a formula whose result the file did not keep:
  // their text is not known, though they are not blank.
  const std::vector<std::size_t>& MissingResults() const { return missingResults_; }
  // When the text was judged only narrowly to be in the encoding it was read in: which one.
  const char* CloseCallEncoding() const { return closeCall_; }

 protected:
  OrderCellEncoding encoding_ = OrderCellEncoding::kUtf8;
  OrderFileFailure failure_;
  std::string name_;
  std::size_t sheetCount_ = 1;
  std::size_t rowNumber_ = 0;
  std::vector<std::size_t> missingResults_;
  const char* closeCall_ = nullptr;
};

// The sheet, or why the file cannot be read as its name says.
using OpenedOrderSheet = tl::expected<std::unique_ptr<OrderSheet>, OrderFileFailure>;

// Opens the file as the kind its name ends in (".csv", ".txt" or ".tsv" for a text table,
// ".xlsx", ".xls", in any case). A file whose content is another kind (a workbook named
// ".csv", a renamed picture, a broken zip, a workbook under a password) is refused with the
// reason. `sheet` counts the workbook's sheets in the order a person looks at them: the
// one the workbook opens on first, then the others in their order.
OpenedOrderSheet OpenOrderFile(const std::string& path, std::size_t sheet = 0);

// Why a row cannot be read, as the seller is told: "工作表“订单”第12行无法读取：" and why
// (without the sheet for a text table).
std::string UnreadableRow(const std::string& sheetName, std::size_t row, const std::string& why);

}  // namespace marlowen
