// XLSX workbooks: libzip for the package, libxml2's streaming reader for its parts. A sheet
// is read as it is unpacked, so a large sheet never sits in memory whole.

#include <libxml/xmlreader.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "sheets/order_sheets.h"

namespace marlowen {

namespace {

constexpr const char* kRelationshipsNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// libxml2's own limits on entities and on the length of one text stay on: a part cannot
// blow up on expansion, nor hand over one text of hundreds of megabytes.
constexpr int kParseOptions = XML_PARSE_NONET;
constexpr const char* kDamagedArchive = "压缩包已损坏，请在表格软件里打开它，另存为新的文件后再导入";
// What the shared strings may cost: no order export comes near either, and a workbook that
// does (millions of empty items packed into a few hundred kilobytes) would take all memory.
constexpr std::size_t kMaxSharedStrings = 8u << 20;
constexpr std::size_t kMaxSharedBytes = 256u << 20;
// The most one cell's text may hold: an address or a remark is a few hundred bytes.
constexpr std::size_t kMaxCellBytes = 1u << 20;

struct ZipClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ZipClose>;
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ArchiveFile = std::unique_ptr<zip_file_t, ZipFileClose>;
struct ReaderFree {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};
using XmlReader = std::unique_ptr<xmlTextReader, ReaderFree>;

// One part of the package, read as XML while it is unpacked.
class Part {
 public:
  Part(zip_t* archive, const std::string& name) : file_(zip_fopen(archive, name.c_str(), 0)) {
    if (!file_) return;
    reader_.reset(xmlReaderForIO(Read, nullptr, this, name.c_str(), nullptr, kParseOptions));
    if (reader_) xmlTextReaderSetErrorHandler(reader_.get(), OnError, this);
  }
  bool Opened() const { return reader_ != nullptr; }

  // The next node; false at the end or on an error (Error() says which).
  bool Next() { return xmlTextReaderRead(reader_.get()) == 1; }
  int Type() const { return xmlTextReaderNodeType(reader_.get()); }
  bool IsElement(const char* localName) const { return Type() == XML_READER_TYPE_ELEMENT && NameIs(localName); }
  bool IsEnd(const char* localName) const { return Type() == XML_READER_TYPE_END_ELEMENT && NameIs(localName); }
  bool IsEmptyElement() const { return xmlTextReaderIsEmptyElement(reader_.get()) == 1; }
  bool IsText() const {
    const int type = Type();
    return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
           type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE;
  }
  std::string_view Value() const {
    const xmlChar* value = xmlTextReaderConstValue(reader_.get());
    return value ? std::string_view(reinterpret_cast<const char*>(value)) : std::string_view();
  }
  // The attribute's value, or the empty text.
  std::string Attribute(const char* name, const char* ns = nullptr) const {
    xmlChar* value = ns ? xmlTextReaderGetAttributeNs(reader_.get(), BAD_CAST name, BAD_CAST ns)
                        : xmlTextReaderGetAttribute(reader_.get(), BAD_CAST name);
    if (!value) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
  }
  // Why reading ended early: the package's or the XML's reason; empty at a proper end.
  std::string Error() const { return zipError_.empty() ? xmlError_ : zipError_; }
  // The library's own words behind Error(), for the log.
  const std::string& Detail() const { return detail_; }

 private:
  bool NameIs(const char* localName) const {
    const xmlChar* name = xmlTextReaderConstLocalName(reader_.get());
    return name && std::strcmp(reinterpret_cast<const char*>(name), localName) == 0;
  }

  static int Read(void* self, char* buffer, int size) {
    auto& part = *static_cast<Part*>(self);
    const zip_int64_t n = zip_fread(part.file_.get(), buffer, static_cast<zip_uint64_t>(size));
    if (n < 0) {
      // A damaged entry shows here, its checksum checked at its end.
      part.zipError_ = kDamagedArchive;
      part.detail_ = zip_error_strerror(zip_file_get_error(part.file_.get()));
      return -1;
    }
    return static_cast<int>(n);
  }

  static void OnError(void* self, const char* message, xmlParserSeverities severity, xmlTextReaderLocatorPtr) {
    auto& part = *static_cast<Part*>(self);
    if (severity != XML_PARSER_SEVERITY_ERROR && severity != XML_PARSER_SEVERITY_VALIDITY_ERROR) return;
    if (!part.xmlError_.empty()) return;
    part.xmlError_ = "工作簿的内容已损坏，请在表格软件里打开它，另存为新的文件后再导入";
    part.detail_ = message ? message : "";
    while (!part.detail_.empty() && part.detail_.back() == '\n') part.detail_.pop_back();
  }

  ArchiveFile file_;
  XmlReader reader_;
  std::string zipError_;
  std::string xmlError_;
  std::string detail_;
};

// A relationship's target, as a name inside the package: relative to xl/ unless absolute.
std::string PackageName(const std::string& target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  return "xl/" + target;
}

struct WorkbookParts {
  // The sheets' parts in the order they are looked through: the one the workbook opens on
  // first, then the others as the workbook lists them.
  std::vector<std::pair<std::string, std::string>> sheets;  // name, part
  std::string sharedStrings = "xl/sharedStrings.xml";
  bool found = false;  // the package holds a workbook
};

WorkbookParts FindParts(zip_t* archive) {
  WorkbookParts parts;
  std::vector<std::pair<std::string, std::string>> sheetIds;  // name, relationship
  std::size_t active = 0;
  {
    Part workbook(archive, "xl/workbook.xml");
    if (!workbook.Opened()) return parts;
    parts.found = true;
    while (workbook.Next()) {
      if (workbook.IsElement("workbookView")) {
        active = std::strtoul(workbook.Attribute("activeTab").c_str(), nullptr, 10);
      } else if (workbook.IsElement("sheet")) {
        sheetIds.emplace_back(workbook.Attribute("name"), workbook.Attribute("id", kRelationshipsNamespace));
      }
    }
  }
  std::vector<std::string> targets(sheetIds.size());
  Part relationships(archive, "xl/_rels/workbook.xml.rels");
  while (relationships.Opened() && relationships.Next()) {
    if (!relationships.IsElement("Relationship")) continue;
    const std::string type = relationships.Attribute("Type");
    const std::string id = relationships.Attribute("Id");
    for (std::size_t i = 0; i < sheetIds.size(); ++i) {
      if (!id.empty() && sheetIds[i].second == id) targets[i] = PackageName(relationships.Attribute("Target"));
    }
    if (type.size() >= 14 && type.compare(type.size() - 14, 14, "/sharedStrings") == 0) {
      parts.sharedStrings = PackageName(relationships.Attribute("Target"));
    }
  }
  for (std::size_t i = 0; i < sheetIds.size(); ++i) {
    if (targets[i].empty()) targets[i] = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
  }
  if (sheetIds.empty()) {
    sheetIds.emplace_back("", "");
    targets.emplace_back("xl/worksheets/sheet1.xml");
  }
  if (active >= sheetIds.size()) active = 0;
  parts.sheets.emplace_back(sheetIds[active].first, targets[active]);
  for (std::size_t i = 0; i < sheetIds.size(); ++i) {
    if (i != active) parts.sheets.emplace_back(sheetIds[i].first, targets[i]);
  }
  return parts;
}

// The text of a string item (<si> or <is>): its <t> runs, not the phonetic guides (<rPh>)
// that Japanese and Chinese spreadsheets add to them. Reads up to the item's end; false when
// the text grows past the most a cell may hold.
bool ReadStringItem(Part& part, const char* itemName, std::string& text) {
  const std::size_t start = text.size();
  bool inText = false;
  int phonetic = 0;
  while (part.Next()) {
    if (part.IsEnd(itemName)) return true;
    if (part.IsElement("rPh") && !part.IsEmptyElement()) ++phonetic;
    else if (part.IsEnd("rPh")) --phonetic;
    else if (part.IsElement("t")) inText = !part.IsEmptyElement();
    else if (part.IsEnd("t")) inText = false;
    else if (inText && phonetic == 0 && part.IsText()) {
      text += part.Value();
      if (text.size() - start > kMaxCellBytes) return false;
    }
  }
  return true;
}

// Which shared strings to keep the text of: those marked, or all of them when none are.
using WantedStrings = std::vector<bool>;

// The workbook's shared strings, one after the other in one text. Only the wanted ones keep
// their text: an order export's shared strings are every text of the sheet, several times
// the buyers an import is after. Of the others it is known whether they are blank.
class SharedStrings {
 public:
  std::size_t Size() const { return ends_.size(); }
  bool Kept(std::size_t item) const { return wanted_.empty() || (item < wanted_.size() && wanted_[item]); }
  bool Blank(std::size_t item) const { return blank_[item]; }
  std::string_view At(std::size_t item) const {
    const std::size_t begin = item == 0 ? 0 : ends_[item - 1];
    return std::string_view(text_).substr(begin, ends_[item] - begin);
  }
  // Reads the part, whose unpacked size is `partBytes`; the reason when it cannot be read or
  // is beyond the caps. Whatever was read before is let go first.
  std::string Read(Part& part, std::uint64_t partBytes, WantedStrings wanted = {}) {
    std::string().swap(text_);
    std::vector<std::uint32_t>().swap(ends_);
    std::vector<bool>().swap(blank_);
    wanted_ = std::move(wanted);
    // Texts in UTF-8 are never longer than their XML: room for all of them at once, so the text
    // never grows by doubling, which held the old and the new copy at the same time. Room
    // never written costs no memory.
    text_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(partBytes, kMaxSharedBytes + kMaxCellBytes)));
    std::string item;
    std::size_t bytes = 0;  // of all the texts, kept or not: the caps are on the workbook
    while (part.Next()) {
      if (!part.IsElement("si")) continue;
      if (ends_.size() >= kMaxSharedStrings) return "工作簿的共享文字超过" + std::to_string(kMaxSharedStrings) + "条，不像订单表格";
      item.clear();
      if (!part.IsEmptyElement() && !ReadStringItem(part, "si", item)) return "工作簿里有一段文字超过1MB，不像订单表格";
      bytes += item.size();
      if (bytes > kMaxSharedBytes) return "工作簿的共享文字超过256MB，不像订单表格";
      if (Kept(ends_.size())) text_ += item;
      blank_.push_back(item.empty());
      ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    }
    return part.Error();
  }

 private:
  std::string text_;
  std::vector<std::uint32_t> ends_;  // the text stays under 4 GB: it is capped far below
  std::vector<bool> blank_;
  WantedStrings wanted_;
};

// Marks the shared strings that the cell the sheet is on points to, when it is one.
void MarkSharedString(Part& sheet, WantedStrings& wanted) {
  if (sheet.Attribute("t") != "s" || sheet.IsEmptyElement()) return;
  std::string value;
  bool inValue = false;
  while (sheet.Next() && !sheet.IsEnd("c")) {
    if (sheet.IsElement("v")) inValue = !sheet.IsEmptyElement();
    else if (sheet.IsEnd("v")) inValue = false;
    else if (inValue && sheet.IsText()) value += sheet.Value();
    if (value.size() > 32) return;
  }
  char* end = nullptr;
  const unsigned long item = std::strtoul(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || item >= kMaxSharedStrings) return;
  if (wanted.size() <= item) wanted.resize(item + 1);
  wanted[item] = true;
}

// The column of a cell reference such as "AB12", from 0; -1 without one.
int ColumnOf(const std::string& reference) {
  int column = 0;
  std::size_t i = 0;
  for (; i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z' && column < (1 << 20); ++i) {
    column = column * 26 + (reference[i] - 'A' + 1);
  }
  return i == 0 ? -1 : column - 1;
}

// The biggest sheet a spreadsheet makes has 16384 columns.
constexpr int kMaxColumns = 16384;
// The rows whose shared strings are read with the sheet: where a header and the rows under
// it are looked for. A row further down that needs another reads them all.
constexpr std::size_t kFirstRows = 64;

// The shared strings that the sheet's rows after the first `skipRows` point to: of the
// first `takeRows` of them (all when 0), in `column` only unless it is negative. A sheet
// that breaks off gives what it gave so far; reading it properly says why.
WantedStrings SharedStringsOf(zip_t* archive, const std::string& sheetPart, std::size_t skipRows,
                              std::size_t takeRows, int column) {
  WantedStrings wanted(1, false);  // not empty: none wanted is not all wanted
  Part sheet(archive, sheetPart);
  std::size_t rows = 0;
  while (sheet.Opened() && sheet.Next()) {
    if (!sheet.IsElement("row")) continue;
    if (++rows <= skipRows) continue;
    if (takeRows != 0 && rows > skipRows + takeRows) break;
    if (sheet.IsEmptyElement()) continue;
    int used = 0;
    while (sheet.Next() && !sheet.IsEnd("row")) {
      if (!sheet.IsElement("c")) continue;
      const std::string reference = sheet.Attribute("r");
      const int at = reference.empty() ? used : ColumnOf(reference);
      if (at < 0 || at >= kMaxColumns) return wanted;
      used = std::max(used, at + 1);
      if (column < 0 || at == column) MarkSharedString(sheet, wanted);
    }
  }
  return wanted;
}

// Where the shared strings are in the package, to be read again with other ones kept.
struct SharedStringsPart {
  std::string name;
  std::uint64_t bytes = 0;  // unpacked, 0 when not known
};

class XlsxSheet final : public OrderSheet {
 public:
  XlsxSheet(Archive archive, SharedStrings sharedStrings, SharedStringsPart stringsPart,
            const std::pair<std::string, std::string>& sheet, std::size_t sheetCount)
      : archive_(std::move(archive)),
        shared_(std::move(sharedStrings)),
        stringsPart_(std::move(stringsPart)),
        sheetPart_(sheet.second),
        sheet_(archive_.get(), sheet.second) {
    name_ = sheet.first;
    sheetCount_ = sheetCount;
  }

  bool Opened() const { return sheet_.Opened(); }

  void OnlyColumnFromHere(std::size_t column) override {
    if (column >= static_cast<std::size_t>(kMaxColumns)) return;
    column_ = static_cast<int>(column);
    ReadSharedStrings(SharedStringsOf(archive_.get(), sheetPart_, rowsSeen_, 0, column_));
  }

  bool NextRow(std::vector<std::string>& cells) override {
    if (ended_) return false;
    while (sheet_.Next()) {
      if (!sheet_.IsElement("row")) continue;
      ++rowsSeen_;
      const std::string number = sheet_.Attribute("r");
      const std::size_t given = number.empty() ? 0 : std::strtoul(number.c_str(), nullptr, 10);
      rowNumber_ = given > rowNumber_ ? given : rowNumber_ + 1;
      missingResults_.clear();
      std::size_t used = 0;
      if (!sheet_.IsEmptyElement()) {
        while (sheet_.Next() && !sheet_.IsEnd("row")) {
          if (sheet_.IsElement("c") && !ReadCell(cells, used)) return End();
        }
      }
      cells.resize(used);
      return true;
    }
    return End();
  }

 private:
  bool End() {
    ended_ = true;
    if (failure_.reason.empty()) {
      failure_.reason = sheet_.Error();
      failure_.detail = sheet_.Detail();
    }
    return false;
  }

  bool Unreadable(const std::string& why) {
    failure_.reason = UnreadableRow(name_, rowNumber_, why);
    return false;
  }

  // Reads the cell the reader is on into its column; false when it cannot be read.
  bool ReadCell(std::vector<std::string>& cells, std::size_t& used) {
    const std::string reference = sheet_.Attribute("r");
    const int column = reference.empty() ? static_cast<int>(used) : ColumnOf(reference);
    if (column < 0 || column >= kMaxColumns) return Unreadable("单元格超出了工作表的范围，文件已损坏");
    const auto index = static_cast<std::size_t>(column);
    if (cells.size() <= index) cells.resize(index + 1);
    for (std::size_t i = used; i < index; ++i) cells[i].clear();
    used = std::max(used, index + 1);
    std::string& cell = cells[index];
    cell.clear();
    const std::string type = sheet_.Attribute("t");
    if (sheet_.IsEmptyElement()) return true;
    value_.clear();
    bool inValue = false;
    bool formula = false;
    bool hasValue = false;
    while (sheet_.Next() && !sheet_.IsEnd("c")) {
      if (sheet_.IsElement("is")) {
        if (!ReadStringItem(sheet_, "is", cell)) return Unreadable("单元格的文字超过1MB");
      } else if (sheet_.IsElement("f")) {
        formula = true;
      } else if (sheet_.IsElement("v")) {
        inValue = !sheet_.IsEmptyElement();
        hasValue = true;
      } else if (sheet_.IsEnd("v")) {
        inValue = false;
      } else if (inValue && sheet_.IsText()) {
        value_ += sheet_.Value();
        if (value_.size() > kMaxCellBytes) return Unreadable("单元格的文字超过1MB");
      }
    }
    if (type == "inlineStr") return true;
    // A formula written without its result (openpyxl leaves the value out or empty): not
    // blank, but what it shows is not in the file. Only a text result can be empty.
    if (formula && (!hasValue || (value_.empty() && type != "str"))) {
      missingResults_.push_back(index);
      return true;
    }
    if (type == "s") {
      char* end = nullptr;
      const unsigned long item = std::strtoul(value_.c_str(), &end, 10);
      if (value_.empty() || *end != '\0' || item >= shared_.Size()) {
        return Unreadable("单元格指向的共享文字不存在，文件已损坏");
      }
      if (!shared_.Kept(item)) {
        // Another column's text after OnlyColumnFromHere: only whether it is blank counts.
        if (column_ >= 0 && column != column_) {
          if (!shared_.Blank(item)) cell = kOtherColumnText;
          return true;
        }
        if (!ReadSharedStrings({})) return false;
      }
      cell = shared_.At(item);
    } else if (type == "b") {
      cell = value_ == "1" ? "TRUE" : "FALSE";
    } else if (type.empty() || type == "n") {
      char* end = nullptr;
      const double number = std::strtod(value_.c_str(), &end);
      cell = !value_.empty() && *end == '\0' ? SpreadsheetNumberText(number) : value_;
    } else {
      cell = value_;  // a formula's text ("str"), an error ("e"), a date written as text ("d")
    }
    return true;
  }

  // Reads the shared strings again, keeping `wanted` (all when empty); false when they no
  // longer read as they did when the sheet was opened.
  bool ReadSharedStrings(WantedStrings wanted) {
    Part strings(archive_.get(), stringsPart_.name);
    if (std::string why = shared_.Read(strings, stringsPart_.bytes, std::move(wanted)); !why.empty()) {
      failure_.reason = std::move(why);
      failure_.detail = strings.Detail();
      return false;
    }
    return true;
  }

  // What a cell of another column that is not blank reads as once only one column is read.
  static constexpr const char* kOtherColumnText = "\x01";

  Archive archive_;
  SharedStrings shared_;
  SharedStringsPart stringsPart_;
  std::string sheetPart_;
  Part sheet_;
  std::string value_;
  std::size_t rowsSeen_ = 0;  // <row> elements read, whatever their numbers
  int column_ = -1;           // the only column read, once OnlyColumnFromHere named one
  bool ended_ = false;
};

}  // namespace

OpenedOrderSheet OpenXlsxSheet(const std::string& path, std::size_t sheetIndex) {
  int error = 0;
  // Without ZIP_CHECKCONS: libxlsxwriter's zip64 form (the zip64 fields in the local headers
  // only) fails that check, though every spreadsheet program reads it. A damaged entry still
  // shows, by its checksum, as it is read.
  Archive archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
  if (!archive) {
    zip_error_t zipError;
    zip_error_init_with_code(&zipError, error);
    std::string detail = zip_error_strerror(&zipError);
    zip_error_fini(&zipError);
    return NotATable(kDamagedArchive, std::move(detail));
  }
  const WorkbookParts parts = FindParts(archive.get());
  if (!parts.found) return NotATable("压缩包里没有工作簿，不是XLSX文件");
  if (sheetIndex >= parts.sheets.size()) return NotATable("工作簿里没有这张工作表");
  SharedStrings shared;
  SharedStringsPart stringsPart{parts.sharedStrings};
  if (zip_name_locate(archive.get(), parts.sharedStrings.c_str(), 0) >= 0) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive.get(), parts.sharedStrings.c_str(), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
      stringsPart.bytes = stat.size;
    }
    // The texts of the first rows only, where a header is looked for; the rest when a row
    // further down needs them, or those of one column after OnlyColumnFromHere.
    Part strings(archive.get(), parts.sharedStrings);
    if (std::string why = shared.Read(strings, stringsPart.bytes,
                                      SharedStringsOf(archive.get(), parts.sheets[sheetIndex].second, 0, kFirstRows, -1));
        !why.empty()) {
      return NotATable(std::move(why), strings.Detail());
    }
  }
  auto sheet = std::make_unique<XlsxSheet>(std::move(archive), std::move(shared), std::move(stringsPart),
                                           parts.sheets[sheetIndex], parts.sheets.size());
  if (!sheet->Opened()) return NotATable("工作簿里找不到工作表“" + parts.sheets[sheetIndex].first + "”，文件已损坏");
  return sheet;
}

}  // namespace marlowen
