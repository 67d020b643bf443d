#pragma once

// "导出结果": the rows of the buyer list with what became of them, as a CSV file (UTF-8
// with a byte-order mark, so Excel and WPS show the Chinese text) or an .xlsx workbook.
// Columns: number, Wangwang ID, add status, tag status, tag, time handled.

#include <functional>
#include <string>

#include "journal/journal.h"
#include "platform/result.h"

namespace marlowen {

class ListControl;

// Fills the next row and returns true, or returns false at the end.
using ExportRowSource = std::function<bool(JournalRow& row)>;

// The buyer list's first `rowCount` rows, each with the tag and time the journal knows of
// it (none when `journal` is null).
ExportRowSource RowsOfList(const ListControl& list, const Journal* journal, int rowCount);
// Why the rows ended before their end, empty when they all came: asked once they end. A
// source that reads them from somewhere can fail part of the way; no file is written then.
using ExportRowsFailure = std::function<std::string()>;
// The rows of a recorded list, as the record keeps them, read a page at a time: the export
// of a list that is not in the window. `readFailed` is set when the record could not be
// read.
ExportRowSource RowsOfRecordedList(Journal& journal, std::int64_t listId, bool& readFailed);

// A failure's reason is one line of UTF-8. `path` is a file-system path; an existing file is replaced only by a complete new one, and
// stays as it was on any failure. A CSV field that a spreadsheet would take for a formula
// (one that begins with "=", "+", "-", "@", a tab or a carriage return) starts with an
// apostrophe; the workbook holds every text as text.
Result<> ExportCsv(const std::string& path, const ExportRowSource& rows, const ExportRowsFailure& failure = {});
Result<> ExportXlsx(const std::string& path, const ExportRowSource& rows, const ExportRowsFailure& failure = {});
// By the path's extension: ".xlsx" (any case) writes a workbook, anything else CSV.
Result<> ExportResults(const std::string& path, const ExportRowSource& rows, const ExportRowsFailure& failure = {});

}  // namespace marlowen
