#include "app/program/order_import.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_set>

#include "app/program/buyer_id_rules.h"
#include "app/program/buyer_list_commands.h"
#include "app/qt_backends/local_text.h"
#include "app/qt_backends/qt_desktop.h"
#include "journal/order_file.h"
#include "platform/desktop.h"
#include "platform/message_pump.h"
#include "text/file_encoding.h"
#include "text/text.h"

namespace marlowen {

namespace {

// The headers order exports and sellers' sheets give the buyer's Wangwang ID, the most
// telling first.
constexpr const char* kBuyerHeaders[] = {"买家会员名", "买家昵称", "买家旺旺", "旺旺号", "旺旺", "会员名"};
// Values shown under each header when the seller picks the column.
constexpr int kSampleRows = 3;
// The window keeps answering while a large file is read and appended.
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

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The text without the blanks around it: ASCII white space and the ideographic space, which
// is A1 A1 in the local code page and E3 80 80 in UTF-8. A local text is walked by its
// characters, so the second byte of a character never counts as a blank.
std::string_view Trimmed(std::string_view text, bool utf8) {
  const std::string_view ideographic = utf8 ? "\xE3\x80\x80" : "\xA1\xA1";
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last character that is not blank
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    if (text.compare(i, ideographic.size(), ideographic) == 0) {
      length = ideographic.size();
    } else if (!IsAsciiSpace(text[i])) {
      if (!utf8 && static_cast<unsigned char>(text[i]) >= 0x80) length = std::min<std::size_t>(2, text.size() - i);
      if (!seen) begin = i;
      seen = true;
      end = i + length;
    }
    i += length;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

// The text cut to whole characters of the local code page within `limit` bytes.
std::size_t WholeCharacters(const std::string& local, std::size_t limit) {
  std::size_t at = 0;
  while (at < local.size()) {
    const std::size_t length = static_cast<unsigned char>(local[at]) >= 0x80 ? 2 : 1;
    if (at + length > limit) break;
    at += length;
  }
  return at;
}

std::string ToUtf8(const std::string& cell, OrderCellEncoding encoding) {
  return encoding == OrderCellEncoding::kUtf8 ? cell : LocalToUtf8(cell);
}

QString ToQString(const std::string& cell, OrderCellEncoding encoding) {
  return encoding == OrderCellEncoding::kUtf8 ? QString::fromStdString(cell) : LocalToQString(cell);
}

std::optional<int> BuyerColumn(const std::vector<std::string>& headers, OrderCellEncoding encoding) {
  std::vector<std::string> trimmed;
  for (const std::string& header : headers) trimmed.emplace_back(Trimmed(ToUtf8(header, encoding), true));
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
    ColumnSample column{ToQString(std::string(Trimmed(headers[c], encoding == OrderCellEncoding::kUtf8)), encoding), {}};
    for (const auto& row : rows) {
      if (c < row.size() && !row[c].empty()) column.firstValues.append(ToQString(row[c], encoding));
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

void ReportUnreadable(const std::string& path, const OrderFileFailure& failure) {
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

}  // namespace

OrderImportResult ImportOrderFile(ListControl& list, const std::string& path, const HeaderPicker& pick) {
  OrderImportResult result;
  OpenedOrderSheet opened = OpenOrderFile(path);
  if (!opened) {
    ReportUnreadable(path, opened.error());
    result.failed = true;
    return result;
  }
  OrderSheet& sheet = **opened;
  OrderFileFailure failure;
  const OrderCellEncoding encoding = sheet.Encoding();
  Pump pump;

  std::vector<std::string> headers;
  while (sheet.NextRow(headers) && IsBlankRow(headers)) {
  }
  std::vector<std::vector<std::string>> firstRows;
  std::optional<int> column;
  if (!sheet.Failure().Failed()) {
    if (IsBlankRow(headers)) {
      failure.reason = "表格是空的，没有表头";
    } else if (!(column = BuyerColumn(headers, encoding))) {
      std::vector<std::string> cells;
      while (static_cast<int>(firstRows.size()) < kSampleRows && sheet.NextRow(cells)) {
        if (!IsBlankRow(cells)) firstRows.push_back(cells);
      }
      if (!sheet.Failure().Failed()) {
        column = pick(Samples(headers, firstRows, encoding));
        if (!column) {
          result.cancelled = true;
          return result;
        }
      }
    }
  }

  // The whole column is read before a row is appended: a file that breaks halfway adds nothing.
  std::vector<std::string> values;
  const auto take = [&](const std::vector<std::string>& cells) {
    if (IsBlankRow(cells)) return;
    const auto c = static_cast<std::size_t>(*column);
    values.push_back(c < cells.size() ? cells[c] : std::string());
  };
  if (column) {
    for (const auto& row : firstRows) take(row);
    std::vector<std::string> cells;
    while (sheet.NextRow(cells)) {
      take(cells);
      pump.MaybeRun();
    }
  }
  if (sheet.Failure().Failed()) failure = sheet.Failure();
  if (failure.Failed()) {
    ReportUnreadable(path, failure);
    result.failed = true;
    return result;
  }

  const bool converted = encoding == OrderCellEncoding::kUtf8;
  std::unordered_set<std::string> seen;
  seen.reserve(values.size());
  std::string id;
  for (const std::string& value : values) {
    const std::string local = converted ? Utf8ToLocalMarked(value) : value;
    id.assign(Trimmed(local, false));
    if (id.empty()) {
      ++result.blanks;
      continue;
    }
    if (!seen.insert(id).second) {
      ++result.duplicates;
      continue;
    }
    const bool cut = id.size() > kKeptLineBytes;
    if (cut) id.resize(WholeCharacters(id, kKeptLineBytes));
    const std::string& mark = ImportStatus(id, converted, cut);
    AppendBuyerRow(list, ++result.imported, id, mark);
    pump.MaybeRun();
  }
  ShowInfoMessage(Utf8ToLocal("已导入" + std::to_string(result.imported) + "个买家，略过重复" +
                              std::to_string(result.duplicates) + "个、空白" + std::to_string(result.blanks) + "个"));
  return result;
}

}  // namespace marlowen
