// CSV order exports and tables saved as text (tab, comma or semicolon between the
// columns) through libcsv. The seller center writes order numbers as ="1234" so
// that spreadsheets keep them as text; such a field is given as what the quotes hold.

#include <csv.h>

#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "sheets/order_sheets.h"
#include "text/file_encoding.h"

namespace marlowen {

namespace {

// Enough of the start for telling the separator.
constexpr std::size_t kPeekBytes = 1 << 16;
// Lines looked at for the separator: a header can sit under a few title lines.
constexpr int kPeekLines = 50;
// No order export has a row this long; a file that does is not one, and reading on would
// hold all of it in memory.
constexpr std::size_t kMaxRowBytes = 16u << 20;
// As many columns as the widest spreadsheet: a line of commas past that is no table, and
// every field costs a string.
constexpr std::size_t kMaxFields = 16384;

// The separator a person would see in the text's first lines: of tab, comma and semicolon,
// the one that most lines hold the same number of times (a table's rows have as many
// columns each); a comma when none does. Quoted text is passed over.
unsigned char SeparatorOf(std::string_view text) {
  constexpr unsigned char kCandidates[] = {'\t', ',', ';'};
  std::vector<std::array<std::size_t, 3>> counts(1);
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n') {
      if (counts.size() == kPeekLines) break;
      counts.emplace_back();
    }
    for (std::size_t k = 0; k < 3; ++k) counts.back()[k] += static_cast<unsigned char>(c) == kCandidates[k];
  }
  unsigned char best = ',';
  std::size_t bestScore = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    std::map<std::size_t, std::size_t> linesWith;
    for (const auto& line : counts) {
      if (line[k] > 0) ++linesWith[line[k]];
    }
    for (const auto& [count, lines] : linesWith) {
      if (lines > bestScore) {
        bestScore = lines;
        best = kCandidates[k];
      }
    }
  }
  return best;
}

// Our own export starts a field that a spreadsheet would take for a formula with an
// apostrophe; reading it back takes the apostrophe off again.
std::string_view Unguarded(std::string_view field) {
  if (field.size() >= 2 && field[0] == '\'' && std::string_view("=+-@\t\r").find(field[1]) != std::string_view::npos) {
    field.remove_prefix(1);
  }
  return field;
}

// Only the space is a blank that the parser drops around a field: a tab may be the separator,
// and an empty field between two tabs is a column of its own.
int IsSpace(unsigned char c) { return c == CSV_SPACE; }

// The text of ="…" with its doubled quotes undone, or the field as it is.
std::string_view Unwrapped(std::string_view field, std::string& scratch) {
  if (field.size() < 3 || field[0] != '=' || field[1] != '"' || field.back() != '"') return field;
  const std::string_view inner = field.substr(2, field.size() - 3);
  if (inner.find('"') == std::string_view::npos) return inner;
  scratch.clear();
  for (std::size_t i = 0; i < inner.size(); ++i) {
    scratch += inner[i];
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return scratch;
}

class CsvSheet final : public OrderSheet {
 public:
  explicit CsvSheet(OpenedFile file) {
    csv_init(&parser_, 0);
    csv_set_space_func(&parser_, IsSpace);
    JudgedText judged = JudgeFileText(std::move(file));
    // The parser looks only at bytes below 0x80, and in the local code page no byte of a
    // double-byte character is a quote, a separator or a line end: both read as they are.
    if (judged.encoding.encoding == FileEncoding::kLocal) encoding_ = OrderCellEncoding::kLocal;
    if (judged.encoding.closeCall) closeCall_ = encoding_ == OrderCellEncoding::kLocal ? "GBK" : "UTF-8";
    ByteSource text = encoding_ == OrderCellEncoding::kLocal ? std::move(judged.text)
                                                             : ToUtf8Source(std::move(judged.text), judged.encoding.encoding);
    // The start tells the separator; the parser gets it back in front of the rest.
    std::string start(kPeekBytes, '\0');
    std::size_t got = 0;
    std::ptrdiff_t n = 0;
    while (got < start.size() && (n = text(start.data() + got, start.size() - got)) > 0) got += static_cast<std::size_t>(n);
    start.resize(got);
    csv_set_delim(&parser_, SeparatorOf(start));
    source_ = n < 0 ? ByteSource([](char*, std::size_t) -> std::ptrdiff_t { return -1; })
                    : PrependBytes(std::move(start), std::move(text));
  }
  ~CsvSheet() override { csv_free(&parser_); }
  CsvSheet(const CsvSheet&) = delete;
  CsvSheet& operator=(const CsvSheet&) = delete;

  bool NextRow(std::vector<std::string>& cells) override {
    while (next_ == ready_) {
      if (ended_ || !ReadMore()) return false;
    }
    cells.swap(rows_[next_++]);
    ++rowNumber_;
    return true;
  }

 private:
  // Parses the next chunk; false once nothing more can come.
  bool ReadMore() {
    // A row that the last chunk began goes first, with the fields it has so far.
    if (fieldsInRow_ > 0) std::swap(rows_[0], rows_[ready_]);
    next_ = ready_ = 0;
    const std::ptrdiff_t n = source_(chunk_.data(), chunk_.size());
    if (n < 0) return Fail("读取时出错");
    if (n == 0) {
      ended_ = true;
      csv_fini(&parser_, OnField, OnRowEnd, this);
    } else {
      const auto size = static_cast<std::size_t>(n);
      if (csv_parse(&parser_, chunk_.data(), size, OnField, OnRowEnd, this) != size) return Fail("内存不足");
      rowBytes_ += size;
      if (rowBytes_ > kMaxRowBytes) return Fail("有一行超过16MB，不是订单表格");
    }
    if (tooWide_) return Fail("有一行超过16384列，不是订单表格");
    return true;
  }

  bool Fail(const char* reason) {
    failure_.reason = reason;
    ended_ = true;
    ready_ = next_ = 0;
    return false;
  }

  std::vector<std::string>& RowBeingRead() {
    if (rows_.size() <= ready_) rows_.resize(ready_ + 1);
    return rows_[ready_];
  }

  static void OnField(void* bytes, std::size_t size, void* self) {
    auto& sheet = *static_cast<CsvSheet*>(self);
    std::vector<std::string>& row = sheet.RowBeingRead();
    if (sheet.fieldsInRow_ >= kMaxFields) {
      sheet.tooWide_ = true;
      return;
    }
    if (row.size() <= sheet.fieldsInRow_) row.resize(sheet.fieldsInRow_ + 1);
    row[sheet.fieldsInRow_++].assign(
        Unguarded(Unwrapped(std::string_view(static_cast<const char*>(bytes), size), sheet.scratch_)));
  }

  static void OnRowEnd(int, void* self) {
    auto& sheet = *static_cast<CsvSheet*>(self);
    sheet.RowBeingRead().resize(sheet.fieldsInRow_);
    sheet.fieldsInRow_ = 0;
    ++sheet.ready_;
    sheet.rowBytes_ = 0;
  }

  ByteSource source_;
  csv_parser parser_{};
  std::vector<char> chunk_ = std::vector<char>(1 << 16);
  // Rows parsed from the last chunk; rows_[next_..ready_) are not given yet. A row given
  // away comes back as the caller's old vector, so its strings' room is used again.
  std::vector<std::vector<std::string>> rows_;
  std::size_t next_ = 0;
  std::size_t ready_ = 0;
  std::size_t fieldsInRow_ = 0;
  std::size_t rowBytes_ = 0;
  std::string scratch_;
  bool ended_ = false;
  bool tooWide_ = false;
};

}  // namespace

std::unique_ptr<OrderSheet> OpenCsvSheet(OpenedFile file) { return std::make_unique<CsvSheet>(std::move(file)); }

}  // namespace marlowen
