#include "app/program/order_import.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "app/program/buyer_id_rules.h"
#include "app/program/buyer_list_commands.h"
#include "app/qt_backends/local_text.h"
#include "app/qt_backends/qt_desktop.h"
#include "platform/desktop.h"
#include "platform/message_pump.h"
#include "platform/run_while_pumping.h"
#include "sheets/order_file.h"
#include "text/file_encoding.h"
#include "text/gbk_chars.h"
#include "text/code_page.h"
#include "text/trim.h"

namespace marlowen {

namespace {

// The headers order exports and sellers' sheets give the buyer's Wangwang ID, the most
// telling first; "旺旺帐号" heads the buyer column of our own "导出结果".
constexpr const char* kBuyerHeaders[] = {"买家会员名", "买家昵称", "买家旺旺", "旺旺号", "旺旺帐号", "旺旺", "会员名"};
// A header sits under at most a few title rows: as far down as a person would look for it.
constexpr int kHeaderSearchRows = 50;
// Values shown under each header when the seller picks the column.
constexpr int kSampleRows = 3;
// The window keeps answering while the rows are appended.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);

class Pump {
 public:
  void MaybeRun() {
    if (++calls_ % 64 != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kPumpInterval) return;
    ProcessPendingMessages();
    last_ = std::chrono::steady_clock::now();
  }

 private:
  unsigned calls_ = 0;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

std::string ToUtf8(const std::string& cell, OrderCellEncoding encoding) {
  return encoding == OrderCellEncoding::kUtf8 ? cell : LocalToUtf8(cell);
}

QString ToQString(const std::string& cell, OrderCellEncoding encoding) {
  return encoding == OrderCellEncoding::kUtf8 ? QString::fromStdString(cell) : LocalToQString(cell);
}

std::optional<int> BuyerColumn(const std::vector<std::string>& headers, OrderCellEncoding encoding) {
  std::vector<std::string> trimmed;
  for (const std::string& header : headers) trimmed.emplace_back(TrimWhiteSpace(ToUtf8(header, encoding), true));
  for (const char* name : kBuyerHeaders) {
    const auto at = std::find(trimmed.begin(), trimmed.end(), name);
    if (at != trimmed.end()) return static_cast<int>(at - trimmed.begin());
  }
  return std::nullopt;
}

bool IsBlankRow(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::string& cell) { return cell.empty(); });
}

std::vector<ColumnSample> Samples(const std::vector<std::string>& headers,
                                  const std::vector<std::vector<std::string>>& rows, OrderCellEncoding encoding) {
  std::vector<ColumnSample> columns;
  for (std::size_t c = 0; c < headers.size(); ++c) {
    ColumnSample column{ToQString(std::string(TrimWhiteSpace(headers[c], encoding == OrderCellEncoding::kUtf8)), encoding), {}};
    for (const auto& row : rows) {
      if (c < row.size() && !row[c].empty()) column.firstValues.append(ToQString(row[c], encoding));
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

void ReportUnreadable(const std::string& path, const OrderFileFailure& failure) {
  // The libraries' own words are for whoever looks into it, not for the seller.
  if (!failure.detail.empty()) std::fprintf(stderr, "order import: %s: %s\n", path.c_str(), failure.detail.c_str());
  const QString why = failure.problem != FileProblem::kNone
                          ? LocalToQString(FileProblemText(failure.problem, failure.error))
                          : QString::fromStdString(failure.reason);
  // The name as the system spells it, in any script.
  ShowInfoText(QString::fromUtf8("无法导入订单表格：") + QFile::decodeName(QByteArray::fromStdString(path)) + "\n" + why);
}

// The one place this import appends a row: the status first, so a run going on meanwhile
// never takes such a row for a buyer.
void AppendBuyerRow(ListControl& list, int number, const std::string& id, const std::string& mark) {
  list.AppendImportedRow({std::to_string(number), id, mark});
}

// Where the buyers are: the sheet, its header row and the buyer column when a header names
// it; otherwise the first sheet's first row and the rows under it for the seller to pick from.
struct FoundTable {
  std::unique_ptr<OrderSheet> sheet;  // at the row after the header
  std::optional<int> column;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> firstRows;  // read past already, to be taken too
  std::vector<std::vector<std::size_t>> firstRowsMissing;  // their formulas without results
  std::vector<std::size_t> firstRowNumbers;
  OrderFileFailure failure;
};

// Looks through the first rows of each sheet, the one the workbook opens on first, for a
// header that names the buyer column.
FoundTable FindTable(const std::string& path) {
  FoundTable found;
  std::size_t sheets = 1;
  for (std::size_t index = 0; index < sheets; ++index) {
    OpenedOrderSheet opened = OpenOrderFile(path, index);
    if (!opened) {
      found.failure = opened.error();
      return found;
    }
    std::unique_ptr<OrderSheet> sheet = std::move(*opened);
    sheets = sheet->SheetCount();
    std::vector<std::string> cells;
    for (int row = 0; row < kHeaderSearchRows && sheet->NextRow(cells); ++row) {
      if (const std::optional<int> column = BuyerColumn(cells, sheet->Encoding())) {
        found.sheet = std::move(sheet);
        found.column = column;
        return found;
      }
    }
    if (sheet->Failure().Failed()) {
      found.failure = sheet->Failure();
      return found;
    }
  }
  // No header anywhere: the seller picks a column of the first sheet's first row.
  OpenedOrderSheet opened = OpenOrderFile(path, 0);
  if (!opened) {
    found.failure = opened.error();
    return found;
  }
  found.sheet = std::move(*opened);
  OrderSheet& sheet = *found.sheet;
  while (sheet.NextRow(found.headers) && IsBlankRow(found.headers)) {
  }
  if (!sheet.Failure().Failed() && IsBlankRow(found.headers)) {
    found.failure.reason = "表格是空的，没有表头";
    return found;
  }
  std::vector<std::string> cells;
  while (static_cast<int>(found.firstRows.size()) < kSampleRows && sheet.NextRow(cells)) {
    if (IsBlankRow(cells) && sheet.MissingResults().empty()) continue;
    found.firstRows.push_back(cells);
    found.firstRowsMissing.push_back(sheet.MissingResults());
    found.firstRowNumbers.push_back(sheet.RowNumber());
  }
  if (sheet.Failure().Failed()) found.failure = sheet.Failure();
  return found;
}

// The buyer column's values, in UTF-8 or the local code page as the sheet gives them, one
// after the other in one text: a text each would cost a hundred thousand orders several
// megabytes more than the buyers themselves.
class BuyerValues {
 public:
  std::size_t Size() const { return ends_.size(); }
  std::string_view At(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  void Add(std::string_view value) {
    text_ += value;
    ends_.push_back(text_.size());
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

struct ReadColumn {
  BuyerValues values;
  OrderFileFailure failure;
};

ReadColumn ReadBuyerColumn(FoundTable& table) {
  ReadColumn read;
  OrderSheet& sheet = *table.sheet;
  const auto column = static_cast<std::size_t>(*table.column);
  // The other columns count only for telling a blank row.
  sheet.OnlyColumnFromHere(column);
  const auto take = [&](const std::vector<std::string>& cells, const std::vector<std::size_t>& missing,
                        std::size_t rowNumber) {
    if (std::find(missing.begin(), missing.end(), column) != missing.end()) {
      read.failure.reason = UnreadableRow(sheet.Name(), rowNumber,
                                          "买家一栏是公式，文件里没有保存它算出的结果。请在表格软件里打开文件，另存为XLSX后再导入");
      return false;
    }
    if (!IsBlankRow(cells)) read.values.Add(column < cells.size() ? std::string_view(cells[column]) : std::string_view());
    return true;
  };
  for (std::size_t i = 0; i < table.firstRows.size(); ++i) {
    if (!take(table.firstRows[i], table.firstRowsMissing[i], table.firstRowNumbers[i])) return read;
  }
  std::vector<std::string> cells;
  while (sheet.NextRow(cells)) {
    if (!take(cells, sheet.MissingResults(), sheet.RowNumber())) return read;
  }
  if (sheet.Failure().Failed()) read.failure = sheet.Failure();
  return read;
}

// Choosing: where the buyers are, with the seller's pick when no header names the column.
// No table when the seller declines (`cancelled` is set); a table with a failure when the
// file could not be read.
std::shared_ptr<FoundTable> ChooseBuyerColumn(const std::string& path, const HeaderPicker& pick,
                                              OrderImportResult& result) {
  auto table = std::make_shared<FoundTable>();
  RunOffThisThread([table, path] { *table = FindTable(path); });
  if (!table->failure.Failed() && !table->column) {
    table->column = pick(Samples(table->headers, table->firstRows, table->sheet->Encoding()));
    if (!table->column) {
      result.cancelled = true;
      return nullptr;
    }
  }
  return table;
}

// Reading: the whole column before a row is appended, so a file that breaks halfway adds
// nothing.
std::shared_ptr<ReadColumn> ReadBuyers(const std::shared_ptr<FoundTable>& table) {
  auto read = std::make_shared<ReadColumn>();
  if (!table->failure.Failed()) RunOffThisThread([table, read] { *read = ReadBuyerColumn(*table); });
  return read;
}

// Appending: one row per buyer, blanks and repeats counted and left out.
void AppendBuyers(ListControl& list, const BuyerValues& values, bool converted, OrderImportResult& result) {
  // Repeats are told by the buyer's own text: two names the local code page cannot spell
  // look the same there, and are still two buyers. The values outlive the set.
  std::unordered_set<std::string_view> seen;
  seen.reserve(values.Size());
  std::string id;
  Pump pump;
  for (std::size_t i = 0; i < values.Size(); ++i) {
    const std::string_view own = TrimWhiteSpace(values.At(i), converted);
    if (own.empty()) {
      ++result.blanks;
      continue;
    }
    if (!seen.emplace(own).second) {
      ++result.duplicates;
      continue;
    }
    id.assign(converted ? Utf8ToLocalMarked(own) : std::string(own));
    const bool cut = id.size() > kKeptLineBytes;
    if (cut) id.resize(WholeGbkCharsWithin(id, kKeptLineBytes));
    const std::string& mark = ImportStatus(id, converted, cut);
    AppendBuyerRow(list, ++result.imported, id, mark);
    pump.MaybeRun();
  }
}

void ReportCounts(const OrderImportResult& result, const char* closeCallEncoding) {
  std::string counts = "已导入" + std::to_string(result.imported) + "个买家，略过重复" +
                       std::to_string(result.duplicates) + "个、空白" + std::to_string(result.blanks) + "个";
  if (const char* encoding = closeCallEncoding) {
    counts += std::string("\n这个文件既可以按UTF-8读，也可以按GBK读，已按") + encoding +
              "读入。如果旺旺号显示成乱码，请在表格软件里把文件另存为XLSX后再导入。";
  }
  ShowInfoMessage(Utf8ToLocal(counts));
}

}  // namespace

OrderImportResult ImportOrderFile(ListControl& list, const std::string& path, const HeaderPicker& pick) {
  OrderImportResult result;
  // Files are read on a thread of their own: a workbook of any size or shape never holds
  // the window. Only the seller's pick and the rows' appending happen here.
  const std::shared_ptr<FoundTable> table = ChooseBuyerColumn(path, pick, result);
  if (!table) return result;
  const std::shared_ptr<ReadColumn> read = ReadBuyers(table);
  const OrderFileFailure& failure = table->failure.Failed() ? table->failure : read->failure;
  if (failure.Failed()) {
    ReportUnreadable(path, failure);
    result.failed = true;
    return result;
  }
  const bool converted = table->sheet->Encoding() == OrderCellEncoding::kUtf8;
  const char* closeCallEncoding = table->sheet->CloseCallEncoding();
  // The file and all it unpacked (a workbook's shared strings: every text of the sheet) go
  // before the rows come, so the two never take memory at the same time.
  table->sheet.reset();
  AppendBuyers(list, read->values, converted, result);
  ReportCounts(result, closeCallEncoding);
  return result;
}

}  // namespace marlowen
