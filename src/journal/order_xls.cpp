// XLS workbooks (BIFF, Excel 97 to 2003) through FreeXL, which gives every text in UTF-8.

#include <freexl.h>

#include <string>

#include "journal/order_sheets.h"

namespace marlowen {

namespace {

std::string FreexlReason(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY: return "内存不足";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
    case FREEXL_BIFF_INVALID_BOF: return "文件不是XLS工作簿";
    case FREEXL_UNSUPPORTED_CHARSET:
    case FREEXL_INVALID_CHARACTER: return "工作簿的文字编码无法读取";
    default: return "工作簿已损坏（FreeXL错误" + std::to_string(code) + "）";
  }
}

// Owns the FreeXL handle from construction and closes it on destruction. Copying is deleted
// because two copies would close the same handle twice.
class XlsSheet final : public OrderSheet {
 public:
  XlsSheet(const void* handle, unsigned int rows, unsigned short columns)
      : handle_(handle), rows_(rows), columns_(columns) {}
  ~XlsSheet() override { freexl_close(handle_); }
  XlsSheet(const XlsSheet&) = delete;
  XlsSheet& operator=(const XlsSheet&) = delete;

  bool NextRow(std::vector<std::string>& cells) override {
    // A failed read is final: the reason stays set, so later calls return false without asking
    // FreeXL again. A sheet of zero rows ends here with no failure.
    if (row_ >= rows_ || failure_.Failed()) return false;
    // The vector may still hold the previous row, so every branch of the switch below has to
    // assign or clear its cell.
    cells.resize(columns_);
    std::size_t used = 0;
    for (unsigned short column = 0; column < columns_; ++column) {
      FreeXL_CellValue value;
      const int code = freexl_get_cell_value(handle_, row_, column, &value);
      if (code != FREEXL_OK) {
        failure_.reason = FreexlReason(code);
        return false;
      }
      std::string& cell = cells[column];
      switch (value.type) {
        case FREEXL_CELL_INT: cell = std::to_string(value.value.int_value); break;
        case FREEXL_CELL_DOUBLE: cell = SpreadsheetNumberText(value.value.double_value); break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME: cell = value.value.text_value ? value.value.text_value : ""; break;
        default: cell.clear(); break;
      }
      // Blank cells in the middle stay and trailing ones are cut: with five columns and text only
      // in the first and third, `used` ends at 3. A wholly blank row gives an empty vector but
      // still returns true, since false would end the sheet.
      if (!cell.empty()) used = column + 1u;
    }
    cells.resize(used);
    ++row_;
    return true;
  }

 private:
  const void* handle_;
  unsigned int rows_;
  unsigned short columns_;
  unsigned int row_ = 0;
};

}  // namespace

OpenedOrderSheet OpenXlsSheet(const std::string& path) {
  const void* handle = nullptr;
  const int code = freexl_open(path.c_str(), &handle);
  unsigned int password = FREEXL_BIFF_PLAIN;
  unsigned int rows = 0;
  unsigned short columns = 0;
  std::string reason;
  // Each step needs the one before it: the dimensions are those of the selected worksheet. A
  // password query that itself fails does not refuse the file; the chain goes on to the selection.
  if (code != FREEXL_OK) {
    reason = FreexlReason(code);
  } else if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK &&
             password == FREEXL_BIFF_OBFUSCATED) {
    reason = "工作簿设了打开密码，请先在表格软件里去掉密码再导入";
  } else if (const int selected = freexl_select_active_worksheet(handle, 0); selected != FREEXL_OK) {
    reason = FreexlReason(selected);
  } else if (const int measured = freexl_worksheet_dimensions(handle, &rows, &columns); measured != FREEXL_OK) {
    reason = FreexlReason(measured);
  } else {
    // The sheet now owns the handle, so this path must not reach the close below.
    return std::make_unique<XlsSheet>(handle, rows, columns);
  }
  // FreeXL asks for a close even after a failed open.
  freexl_close(handle);
  return NotATable(std::move(reason));
}

}  // namespace marlowen
