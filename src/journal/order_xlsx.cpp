// XLSX workbooks: libzip for the package, libxml2's streaming reader for its parts. The
// first sheet is read as it is unpacked, so a large sheet never sits in memory whole.

#include <libxml/xmlreader.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "journal/order_sheets.h"

namespace marlowen {

namespace {

constexpr const char* kRelationshipsNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// libxml2's own limits on entities stay on: a part cannot blow up on expansion.
constexpr int kParseOptions = XML_PARSE_NONET;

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
      part.zipError_ = std::string("压缩包已损坏（") + zip_error_strerror(zip_file_get_error(part.file_.get())) + "）";
      return -1;
    }
    return static_cast<int>(n);
  }

  static void OnError(void* self, const char* message, xmlParserSeverities severity, xmlTextReaderLocatorPtr) {
    auto& part = *static_cast<Part*>(self);
    if (severity != XML_PARSER_SEVERITY_ERROR && severity != XML_PARSER_SEVERITY_VALIDITY_ERROR) return;
    if (part.xmlError_.empty()) part.xmlError_ = std::string("工作表内容已损坏（") + (message ? message : "") + "）";
    while (!part.xmlError_.empty() && (part.xmlError_.back() == '\n')) part.xmlError_.pop_back();
  }

  ArchiveFile file_;
  XmlReader reader_;
  std::string zipError_;
  std::string xmlError_;
};

// A relationship's target, as a name inside the package: relative to xl/ unless absolute.
std::string PackageName(const std::string& target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  return "xl/" + target;
}

struct WorkbookParts {
  std::string firstSheet = "xl/worksheets/sheet1.xml";
  std::string sharedStrings = "xl/sharedStrings.xml";
  bool found = false;  // the package holds a workbook
};

WorkbookParts FindParts(zip_t* archive) {
  WorkbookParts parts;
  std::string sheetId;
  {
    Part workbook(archive, "xl/workbook.xml");
    if (!workbook.Opened()) return parts;
    parts.found = true;
    while (workbook.Next()) {
      if (workbook.IsElement("sheet")) {
        sheetId = workbook.Attribute("id", kRelationshipsNamespace);
        break;
      }
    }
  }
  Part relationships(archive, "xl/_rels/workbook.xml.rels");
  if (!relationships.Opened()) return parts;
  while (relationships.Next()) {
    if (!relationships.IsElement("Relationship")) continue;
    const std::string type = relationships.Attribute("Type");
    if (!sheetId.empty() && relationships.Attribute("Id") == sheetId) {
      parts.firstSheet = PackageName(relationships.Attribute("Target"));
    } else if (type.size() >= 14 && type.compare(type.size() - 14, 14, "/sharedStrings") == 0) {
      parts.sharedStrings = PackageName(relationships.Attribute("Target"));
    }
  }
  return parts;
}

// The text of a string item (<si> or <is>): its <t> runs, not the phonetic guides (<rPh>)
// that Japanese and Chinese spreadsheets add to them. Reads up to the item's end.
void ReadStringItem(Part& part, const char* itemName, std::string& text) {
  text.clear();
  bool inText = false;
  int phonetic = 0;
  while (part.Next()) {
    if (part.IsEnd(itemName)) return;
    if (part.IsElement("rPh") && !part.IsEmptyElement()) ++phonetic;
    else if (part.IsEnd("rPh")) --phonetic;
    else if (part.IsElement("t")) inText = !part.IsEmptyElement();
    else if (part.IsEnd("t")) inText = false;
    else if (inText && phonetic == 0 && part.IsText()) text += part.Value();
  }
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

class XlsxSheet final : public OrderSheet {
 public:
  XlsxSheet(Archive archive, std::vector<std::string> sharedStrings, const std::string& sheetName)
      : archive_(std::move(archive)), shared_(std::move(sharedStrings)), sheet_(archive_.get(), sheetName) {}

  bool Opened() const { return sheet_.Opened(); }

  bool NextRow(std::vector<std::string>& cells) override {
    if (ended_) return false;
    while (sheet_.Next()) {
      if (!sheet_.IsElement("row")) continue;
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
    failure_.reason = sheet_.Error();
    return false;
  }

  // Reads the cell the reader is on into its column; false when its reference is beyond
  // any sheet.
  bool ReadCell(std::vector<std::string>& cells, std::size_t& used) {
    const std::string reference = sheet_.Attribute("r");
    const int column = reference.empty() ? static_cast<int>(used) : ColumnOf(reference);
    if (column < 0 || column >= kMaxColumns) {
      failure_.reason = "工作表里有超出范围的单元格，文件已损坏";
      return false;
    }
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
    while (sheet_.Next() && !sheet_.IsEnd("c")) {
      if (sheet_.IsElement("is")) {
        ReadStringItem(sheet_, "is", cell);
      } else if (sheet_.IsElement("v")) {
        inValue = !sheet_.IsEmptyElement();
      } else if (sheet_.IsEnd("v")) {
        inValue = false;
      } else if (inValue && sheet_.IsText()) {
        value_ += sheet_.Value();
      }
    }
    if (type == "inlineStr") return true;
    if (type == "s") {
      char* end = nullptr;
      const unsigned long item = std::strtoul(value_.c_str(), &end, 10);
      if (!value_.empty() && *end == '\0' && item < shared_.size()) cell = shared_[item];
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

  Archive archive_;
  std::vector<std::string> shared_;
  Part sheet_;
  std::string value_;
  bool ended_ = false;
};

}  // namespace

OpenedOrderSheet OpenXlsxSheet(const std::string& path) {
  int error = 0;
  Archive archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    zip_error_t zipError;
    zip_error_init_with_code(&zipError, error);
    std::string reason = std::string("压缩包已损坏（") + zip_error_strerror(&zipError) + "）";
    zip_error_fini(&zipError);
    return NotATable(std::move(reason));
  }
  const WorkbookParts parts = FindParts(archive.get());
  if (!parts.found) return NotATable("压缩包里没有工作簿，不是XLSX文件");
  std::vector<std::string> shared;
  if (zip_name_locate(archive.get(), parts.sharedStrings.c_str(), 0) >= 0) {
    Part strings(archive.get(), parts.sharedStrings);
    while (strings.Next()) {
      if (strings.IsElement("si")) {
        shared.emplace_back();
        if (!strings.IsEmptyElement()) ReadStringItem(strings, "si", shared.back());
      }
    }
    if (!strings.Error().empty()) return NotATable(strings.Error());
  }
  auto sheet = std::make_unique<XlsxSheet>(std::move(archive), std::move(shared), parts.firstSheet);
  if (!sheet->Opened()) return NotATable("工作簿里找不到第一张工作表");
  return sheet;
}

}  // namespace marlowen
