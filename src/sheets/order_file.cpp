#include "sheets/order_file.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "sheets/order_sheets.h"
#include "text/ascii_case.h"

namespace marlowen {

namespace {

// Enough of the start for telling the kinds apart.
constexpr std::size_t kSniffBytes = 1 << 16;

enum class Kind { kCsv, kXlsx, kXls, kOther };

Kind KindOfName(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return Kind::kOther;
  const std::string ending = AsciiLower(path.substr(dot + 1));
  // A spreadsheet saves its text tables as .txt ("Unicode text") or .tsv as well.
  if (ending == "csv" || ending == "txt" || ending == "tsv") return Kind::kCsv;
  if (ending == "xlsx") return Kind::kXlsx;
  if (ending == "xls") return Kind::kXls;
  return Kind::kOther;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A zip archive (an XLSX workbook is one) and an OLE compound file (an XLS workbook, or
// any workbook under a password: the encrypted package sits inside one).
constexpr std::string_view kZipMark("PK\x03\x04", 4);
constexpr std::string_view kEmptyZipMark("PK\x05\x06", 4);
constexpr std::string_view kCompoundFileMark("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
// The stream that holds an encrypted workbook, as the compound file's directory names it.
constexpr std::string_view kEncryptedPackage("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);

// Whether a compound file holds an encrypted workbook. The directory may lie anywhere in the
// file, so the whole file is looked through; a name cut by a chunk's end is kept whole by
// carrying the chunk's tail over.
bool HoldsEncryptedPackage(std::string seen, ByteSource& rest) {
  std::string chunk(1 << 16, '\0');
  for (;;) {
    if (seen.find(kEncryptedPackage) != std::string::npos) return true;
    const std::ptrdiff_t n = rest(chunk.data(), chunk.size());
    if (n <= 0) return false;
    seen.erase(0, seen.size() > kEncryptedPackage.size() ? seen.size() - kEncryptedPackage.size() : 0);
    seen.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

struct Content {
  bool zip = false;
  bool compound = false;
  bool encrypted = false;
  bool binary = false;  // zero bytes in a text that is not UTF-16
};

Content Sniff(const std::string& start, ByteSource& rest) {
  Content content;
  content.zip = StartsWith(start, kZipMark) || StartsWith(start, kEmptyZipMark);
  content.compound = StartsWith(start, kCompoundFileMark);
  content.encrypted = content.compound && HoldsEncryptedPackage(start, rest);
  const bool utf16 = StartsWith(start, "\xFF\xFE") || StartsWith(start, "\xFE\xFF");
  content.binary = !utf16 && start.find('\0') != std::string::npos;
  return content;
}

constexpr const char* kPasswordReason = "工作簿设了打开密码，请先在表格软件里去掉密码再导入";

// Why a file is not what its name says; empty when it is.
std::string Mismatch(Kind kind, const Content& content) {
  if (content.encrypted) return kPasswordReason;
  switch (kind) {
    case Kind::kCsv:
      if (content.zip) return "文件是zip压缩包（可能是XLSX工作簿），不是文本表格，请把文件名改成.xlsx再导入";
      if (content.compound) return "文件是XLS工作簿，不是文本表格，请把文件名改成.xls再导入";
      if (content.binary) return "文件不是文本，也不是表格";
      return {};
    case Kind::kXlsx:
      if (content.compound) return "文件是XLS工作簿，不是XLSX";
      if (!content.zip) return "文件不是zip压缩包，不是XLSX工作簿";
      return {};
    case Kind::kXls:
      if (content.zip) return "文件是zip压缩包（可能是XLSX工作簿），不是XLS";
      if (!content.compound) return "文件不是XLS工作簿";
      return {};
    case Kind::kOther: break;
  }
  return "只能导入表格文件（CSV、TXT、TSV、XLSX或XLS）";
}

}  // namespace

OpenedOrderSheet OpenOrderFile(const std::string& path, std::size_t sheet) {
  const Kind kind = KindOfName(path);
  if (kind == Kind::kOther) return NotATable(Mismatch(kind, {}));
  OpenedFile file = OpenRegularFile(path);
  if (file.problem != FileProblem::kNone) {
    OrderFileFailure failure;
    failure.problem = file.problem;
    failure.error = file.error;
    return tl::unexpected<OrderFileFailure>(std::move(failure));
  }
  std::string start(kSniffBytes, '\0');
  std::size_t got = 0;
  std::ptrdiff_t n = 0;
  while (got < start.size() && (n = file.read(start.data() + got, start.size() - got)) > 0) {
    got += static_cast<std::size_t>(n);
  }
  start.resize(got);
  if (n < 0) return NotATable("读取时出错");
  if (std::string mismatch = Mismatch(kind, Sniff(start, file.read)); !mismatch.empty()) {
    return NotATable(std::move(mismatch));
  }
  switch (kind) {
    case Kind::kCsv:
      if (!file.rewind()) return NotATable("读取时出错");
      return OpenCsvSheet(std::move(file));
    case Kind::kXlsx: return OpenXlsxSheet(path, sheet);
    case Kind::kXls: return OpenXlsSheet(path, sheet);
    case Kind::kOther: break;
  }
  return NotATable(Mismatch(kind, {}));
}

std::string SpreadsheetNumberText(double value) {
  if (!std::isfinite(value)) return "#NUM!";
  // Fifteen significant digits, as spreadsheets keep them; below 1e15 no exponent.
  char text[32];
  std::snprintf(text, sizeof text, "%.15G", value == 0 ? 0.0 : value);
  return text;
}

std::string UnreadableRow(const std::string& sheetName, std::size_t row, const std::string& why) {
  const std::string sheet = sheetName.empty() ? std::string() : "工作表“" + sheetName + "”";
  return sheet + "第" + std::to_string(row) + "行无法读取：" + why;
}

}  // namespace marlowen
