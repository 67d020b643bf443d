#include "sheets/export.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "sheets/export_cells.h"
#include "sheets/export_workbook_check.h"
#include "platform/controls.h"
#include "platform/replacing_file.h"
#include "platform/system_error_words.h"
#include "text/ascii_case.h"

namespace marlowen {

namespace {

bool EndsWithXlsx(const std::string& path) { return EndsWithIgnoringAsciiCase(path, ".xlsx"); }

// Excel and WPS take a cell that begins like this for a formula, and an ID or a tag name
// is anyone's text: a leading apostrophe keeps it text, as spreadsheet users expect.
bool ReadAsFormula(const std::string& field) {
  return !field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

void AppendCsvField(std::string& out, const std::string& field) {
  const bool neutralised = ReadAsFormula(field);
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    if (neutralised) out.push_back('\'');
    out.append(field);
    return;
  }
  out.push_back('"');
  if (neutralised) out.push_back('\'');
  for (const char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void AppendCsvLine(std::string& out, const std::array<std::string, ExportCells::kColumns>& cells) {
  for (int i = 0; i < ExportCells::kColumns; ++i) {
    if (i > 0) out.push_back(',');
    AppendCsvField(out, cells[static_cast<std::size_t>(i)]);
  }
  out.append("\r\n");
}

// A row number as a number, so a spreadsheet sorts it as one; anything else stays text.
bool AsNumber(const std::string& text, double& value) {
  if (text.empty() || text.size() > 15) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// What a write or close of libxlsxwriter fails of: it names the step in English, and the
// system's reason is left in errno. Only the reasons a write of a file already open can have
// are believed; an errno left over from some earlier call that went well could say anything.
bool WriteFailureReason(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
    case EIO:
    case ENOMEM:
    case EMFILE:
    case ENFILE: return true;
    default: return false;
  }
}

std::string XlsxProblem(const std::string& path, lxw_error error, int systemError) {
  std::fprintf(stderr, "export %s: %s; %s\n", path.c_str(), lxw_strerror(error), SystemErrorDetail(systemError).c_str());
  switch (error) {
    case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE: return "行数超过 .xlsx 的上限（1048575 行），请导出为CSV";
    case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
      return "有一格的文字超过了 .xlsx 一格能放的长度（32767 个字），请导出为CSV";
    case LXW_ERROR_MEMORY_MALLOC_FAILED: return "无法写入 " + path + "（" + SystemErrorWords(ENOMEM) + "）";
    default: break;
  }
  // The making of a temporary file is the one step whose errno is its own whatever it is.
  const bool believed = WriteFailureReason(systemError) || (error == LXW_ERROR_CREATING_TMPFILE && systemError != 0);
  const std::string words = believed ? SystemErrorWords(systemError) : "写入时出错，请检查磁盘空间，或换一个位置后再试";
  // The parts wait in the system's temporary folder until the workbook is packed.
  if (error == LXW_ERROR_CREATING_TMPFILE || error == LXW_ERROR_READING_TMPFILE) {
    return "无法写入临时文件夹（" + words + "）";
  }
  return "无法写入 " + path + "（" + words + "）";
}

std::string RowsFailure(const ExportRowsFailure& failure) { return failure ? failure() : std::string(); }

}  // namespace

ExportRowSource RowsOfList(const ListControl& list, const Journal* journal, int rowCount) {
  return [&list, journal, rowCount, next = 0](JournalRow& row) mutable {
    if (next >= rowCount) return false;
    row = journal != nullptr ? journal->RowDetails(next) : JournalRow{};
    row.number = list.CellText(next, BuyerCell::kNumber);
    row.wangwangId = list.CellText(next, BuyerCell::kWangwangId);
    row.addStatus = list.CellText(next, BuyerCell::kAddStatus);
    row.tagStatus = list.CellText(next, BuyerCell::kTagStatus);
    row.reason = list.Reason(next);
    ++next;
    return true;
  };
}

ExportRowSource RowsOfRecordedList(Journal& journal, std::int64_t listId, bool& readFailed) {
  constexpr int kPageRows = 10000;
  struct Pages {
    std::vector<JournalRow> rows;
    std::size_t next = 0;
    std::int64_t from = 0;
    bool end = false;
  };
  return [&journal, listId, &readFailed, pages = std::make_shared<Pages>()](JournalRow& row) {
    Pages& p = *pages;
    if (p.next == p.rows.size()) {
      if (p.end) return false;
      p.rows.clear();
      p.next = 0;
      if (!journal.ReadRows(listId, p.from, kPageRows, p.rows)) {
        readFailed = true;
        p.end = true;
        return false;
      }
      p.end = static_cast<int>(p.rows.size()) < kPageRows;
      if (p.rows.empty()) return false;
      p.from = p.rows.back().index + 1;
    }
    row = std::move(p.rows[p.next++]);
    return true;
  };
}

Result<> ExportCsv(const std::string& path, const ExportRowSource& rows, const ExportRowsFailure& failure) {
  ReplacingFile file(path);
  if (!file.Problem().empty()) return Failure(file.Problem());
  // The byte-order mark is what makes Excel and WPS read the file as UTF-8.
  std::string out = "\xEF\xBB\xBF";
  std::array<std::string, ExportCells::kColumns> headings;
  for (int i = 0; i < ExportCells::kColumns; ++i) headings[static_cast<std::size_t>(i)] = ExportCells::kHeadings[static_cast<std::size_t>(i)];
  AppendCsvLine(out, headings);
  ExportCells cells;
  JournalRow row;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  bool more = true;
  while (more) {
    more = rows(row);
    if (more) AppendCsvLine(out, cells.Convert(row));
    if (out.size() >= kChunk || !more) {
      if (!file.Write(out.data(), out.size())) return Failure(file.Problem());
      out.clear();
    }
  }
  if (std::string why = RowsFailure(failure); !why.empty()) return Failure(why);
  return file.Commit();
}

Result<> ExportXlsx(const std::string& path, const ExportRowSource& rows, const ExportRowsFailure& failure) {
  lxw_workbook_options options{};
  // Rows go to a temporary file as they are written: a million rows need no more memory
  // than one.
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_TRUE;
  ReplacingFile file(path);
  if (!file.Problem().empty()) return Failure(file.Problem());
  errno = 0;
  lxw_workbook* workbook = workbook_new_opt(file.WritePath().c_str(), &options);
  if (workbook == nullptr) return Failure(XlsxProblem(path, LXW_ERROR_MEMORY_MALLOC_FAILED, errno));
  errno = 0;
  // In constant memory the sheet's rows go to a temporary file, made here.
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  if (sheet == nullptr) {
    const int systemError = errno;
    workbook_close(workbook);
    return Failure(XlsxProblem(path, LXW_ERROR_CREATING_TMPFILE, systemError));
  }
  lxw_error error = LXW_NO_ERROR;
  for (int i = 0; i < ExportCells::kColumns && error == LXW_NO_ERROR; ++i) {
    error = worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(i), ExportCells::kHeadings[static_cast<std::size_t>(i)], nullptr);
  }
  ExportCells cells;
  JournalRow row;
  lxw_row_t at = 1;
  while (error == LXW_NO_ERROR && rows(row)) {
    if (at >= LXW_ROW_MAX) {
      error = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
      break;
    }
    const auto& texts = cells.Convert(row);
    for (int i = 0; i < ExportCells::kColumns && error == LXW_NO_ERROR; ++i) {
      const std::string& text = texts[static_cast<std::size_t>(i)];
      double number = 0;
      if (text.empty()) continue;
      if (i == ExportCells::kNumber && AsNumber(text, number)) {
        error = worksheet_write_number(sheet, at, static_cast<lxw_col_t>(i), number, nullptr);
      } else {
        error = worksheet_write_string(sheet, at, static_cast<lxw_col_t>(i), text.c_str(), nullptr);
      }
    }
    ++at;
  }
  if (error != LXW_NO_ERROR) {
    const int systemError = errno;
    workbook_close(workbook);
    return Failure(XlsxProblem(path, error, systemError));
  }
  errno = 0;
  if (const lxw_error closed = workbook_close(workbook); closed != LXW_NO_ERROR) {
    return Failure(XlsxProblem(path, closed, errno));
  }
  if (std::string why = RowsFailure(failure); !why.empty()) return Failure(why);
  if (std::string defect = WorkbookDefect(file.WritePath()); !defect.empty()) {
    return Failure("无法写入 " + path + "：" + defect);
  }
  return file.Commit();
}

Result<> ExportResults(const std::string& path, const ExportRowSource& rows, const ExportRowsFailure& failure) {
  return EndsWithXlsx(path) ? ExportXlsx(path, rows, failure) : ExportCsv(path, rows, failure);
}

}  // namespace marlowen
