// XLS workbooks (BIFF8, Excel 97 to 2003, as Excel, WPS, LibreOffice, gnumeric and xlwt
// write them), read record by record from the compound file's "Workbook" stream. Every cell
// form those writers use is read: shared strings (rich ones too), labels and rich-string
// records, formulas with the result they keep (a text one in the STRING record after them),
// numbers, RK numbers, booleans and errors. A sheet is read as it goes; only the shared
// strings are held, within caps.

#include <array>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include "sheets/compound_file.h"
#include "sheets/order_sheets.h"

namespace marlowen {

namespace {

// Record types.
constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kRString = 0x00D6;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kString = 0x0207;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kBiff8 = 0x0600;

constexpr std::size_t kMaxSharedStrings = 8u << 20;
constexpr std::size_t kMaxSharedBytes = 256u << 20;
constexpr const char* kDamaged = "工作簿已损坏，请在表格软件里打开它，另存为新的文件后再导入";
constexpr const char* kPassword = "工作簿设了打开密码，请先在表格软件里去掉密码再导入";

double F64(const unsigned char* p) {
  const std::uint64_t bits = U32(p) | static_cast<std::uint64_t>(U32(p + 4)) << 32;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// An RK number: a double's top 30 bits or a 30-bit integer, either perhaps times 100.
double RkValue(std::uint32_t rk) {
  double value;
  if (rk & 0x02) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return rk & 0x01 ? value / 100 : value;
}

std::string ErrorText(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    default: return "#N/A";
  }
}

// Whether a formula's expression (its tokens in reverse Polish order) gives text: its last
// token is a text constant, the "&" that joins text, or a function that only gives text.
// An expression this walk does not know gives false.
bool GivesText(const unsigned char* tokens, std::size_t size) {
  // Excel's numbers of the functions that give text whatever they are given: MID, FIXED,
  // REPT, TEXT, DOLLAR, CHAR, LOWER, UPPER, PROPER, LEFT, RIGHT, TRIM, REPLACE, SUBSTITUTE,
  // T, CLEAN, CONCATENATE.
  static constexpr std::uint16_t kTextFunctions[] = {31, 14, 30, 48, 13, 111, 112, 113, 114, 115, 116, 118, 119, 120, 130, 162, 336};
  const auto isText = [](std::uint16_t function) {
    return std::find(std::begin(kTextFunctions), std::end(kTextFunctions), function) != std::end(kTextFunctions);
  };
  bool text = false;
  for (std::size_t at = 0; at < size;) {
    const std::uint8_t token = tokens[at++];
    // Operand and function tokens come in three classes (0x20, 0x40, 0x60) of one kind.
    const std::uint8_t kind = token >= 0x20 ? static_cast<std::uint8_t>((token & 0x1F) | 0x20) : token;
    std::size_t operand = 0;
    bool gives = false;
    switch (kind) {
      case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x09: case 0x0A: case 0x0B:
      case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13:
      case 0x14: case 0x15: case 0x16: break;           // operators, a missing argument
      case 0x08: gives = true; break;                   // "&"
      case 0x17: {                                      // a text constant
        if (at + 2 > size) return false;
        operand = 2 + static_cast<std::size_t>(tokens[at]) * ((tokens[at + 1] & 0x01) ? 2 : 1);
        gives = true;
        break;
      }
      case 0x19: {                                      // an attribute: it gives nothing
        if (at + 3 > size) return false;
        const std::size_t cases = (tokens[at] & 0x04) ? 2 * (static_cast<std::size_t>(U16(tokens + at + 1)) + 1) : 0;
        at += 3 + cases;
        continue;
      }
      case 0x1C: case 0x1D: operand = 1; break;         // an error, a boolean
      case 0x1E: operand = 2; break;                    // an integer
      case 0x1F: operand = 8; break;                    // a number
      case 0x20: operand = 7; break;                    // an array
      case 0x21:                                        // a function of fixed arguments
        if (at + 2 > size) return false;
        gives = isText(U16(tokens + at));
        operand = 2;
        break;
      case 0x22:                                        // a function of varied arguments
        if (at + 3 > size) return false;
        gives = isText(U16(tokens + at + 1) & 0x7FFF);
        operand = 3;
        break;
      case 0x23: case 0x24: case 0x2A: case 0x2C: operand = 4; break;  // a name, references
      case 0x25: case 0x2B: case 0x2D: operand = 8; break;             // areas
      case 0x26: case 0x27: case 0x28: operand = 6; break;
      case 0x29: operand = 2; break;
      case 0x39: case 0x3A: case 0x3C: operand = 6; break;
      case 0x3B: case 0x3D: operand = 10; break;
      default: return false;
    }
    at += operand;
    text = gives;
  }
  return text;
}

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The records of the workbook stream. A record's data may go on in CONTINUE records; the
// strings that cross into one are read through it.
class Records {
 public:
  explicit Records(CompoundFile::Stream stream) : stream_(std::move(stream)) {}

  bool Seek(std::uint64_t offset) { return stream_.Seek(offset); }
  // The next record; false at the end of the stream or when it is cut off.
  bool Next() {
    unsigned char header[4];
    if (!stream_.Read(header, 4)) return false;
    type_ = U16(header);
    length_ = U16(header + 2);
    at_ = 0;
    return stream_.Read(data_.data(), length_);
  }
  std::uint16_t Type() const { return type_; }
  std::size_t Length() const { return length_; }
  const unsigned char* Data() const { return data_.data(); }
  std::size_t Left() const { return length_ - at_; }
  void SkipTo(std::size_t at) { at_ = std::min<std::size_t>(at, length_); }

  // Moves into the CONTINUE record that follows; false when none does.
  bool Continue() {
    const std::uint64_t here = stream_.Position();
    if (Next() && type_ == kContinue) return true;
    // Not a continuation: the record is read again as the next one.
    stream_.Seek(here);
    return false;
  }
  bool Byte(std::uint8_t& value) {
    while (at_ >= length_) {
      if (!Continue()) return false;
    }
    value = data_[at_++];
    return true;
  }
  bool Word(std::uint16_t& value) {
    std::uint8_t low, high;
    if (!Byte(low) || !Byte(high)) return false;
    value = static_cast<std::uint16_t>(low | high << 8);
    return true;
  }
  bool Skip(std::uint64_t count) {
    while (count > 0) {
      if (at_ >= length_ && !Continue()) return false;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - at_));
      at_ += n;
      count -= n;
    }
    return true;
  }
  // `count` characters, one or two bytes each as `wide` says; a CONTINUE record that cuts
  // them begins with a new flags byte that says it again for the rest.
  bool Characters(std::size_t count, bool wide, std::string& out) {
    std::uint32_t high = 0;  // a surrogate waiting for its pair
    for (std::size_t i = 0; i < count; ++i) {
      if (at_ >= length_) {
        while (at_ >= length_) {
          if (!Continue()) return false;
        }
        wide = (data_[at_++] & 0x01) != 0;
        if (at_ >= length_) return false;
      }
      std::uint32_t unit;
      if (wide) {
        if (Left() < 2) return false;
        unit = U16(&data_[at_]);
        at_ += 2;
      } else {
        unit = data_[at_++];
      }
      if (unit >= 0xD800 && unit < 0xDC00) {
        high = unit;
        continue;
      }
      if (unit >= 0xDC00 && unit < 0xE000 && high != 0) unit = 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
      high = 0;
      AppendUtf8(out, unit);
    }
    return true;
  }
  // A string as BIFF8 writes it: its length (one or two bytes), a flags byte, the runs'
  // and the phonetic part's sizes when the flags say so, the characters, then those parts.
  bool UnicodeString(bool shortLength, std::string& out) {
    std::uint16_t count = 0;
    std::uint8_t flags = 0;
    if (shortLength) {
      std::uint8_t byteCount;
      if (!Byte(byteCount)) return false;
      count = byteCount;
    } else if (!Word(count)) {
      return false;
    }
    if (!Byte(flags)) return false;
    std::uint16_t runs = 0;
    std::uint32_t phonetic = 0;
    if ((flags & 0x08) && !Word(runs)) return false;
    if (flags & 0x04) {
      std::uint16_t low, high;
      if (!Word(low) || !Word(high)) return false;
      phonetic = low | static_cast<std::uint32_t>(high) << 16;
    }
    return Characters(count, (flags & 0x01) != 0, out) && Skip(4u * runs) && Skip(phonetic);
  }

 private:
  CompoundFile::Stream stream_;
  std::array<unsigned char, 65535> data_{};
  std::uint16_t type_ = 0;
  std::size_t length_ = 0;
  std::size_t at_ = 0;
};

struct SheetEntry {
  std::string name;
  std::uint32_t offset = 0;  // of its BOF record in the stream
};

// What the workbook's first records say: its sheets, the one it opens on, its shared strings.
struct Globals {
  std::vector<SheetEntry> sheets;  // worksheets only, in the order a person looks at them
  std::string shared;              // the shared strings one after the other
  std::vector<std::size_t> sharedEnds;
  std::string reason;              // why the workbook cannot be read
};

Globals ReadGlobals(Records& records) {
  Globals globals;
  if (!records.Next() || records.Type() != kBof || records.Length() < 2) {
    globals.reason = kDamaged;
    return globals;
  }
  if (U16(records.Data()) != kBiff8) {
    globals.reason = "工作簿是Excel 95或更早的格式，请在表格软件里另存为XLSX后再导入";
    return globals;
  }
  std::size_t active = 0;
  std::size_t tab = 0;
  std::vector<std::pair<std::size_t, SheetEntry>> sheets;  // tab, sheet
  while (records.Next() && records.Type() != kEof) {
    switch (records.Type()) {
      case kFilePass: globals.reason = kPassword; return globals;
      case kWindow1:
        if (records.Length() >= 12) active = U16(records.Data() + 10);
        break;
      case kBoundSheet: {
        if (records.Length() < 8) break;
        SheetEntry sheet;
        sheet.offset = U32(records.Data());
        const bool worksheet = records.Data()[5] == 0;
        records.SkipTo(6);
        if (!records.UnicodeString(true, sheet.name)) {
          globals.reason = kDamaged;
          return globals;
        }
        if (worksheet) sheets.emplace_back(tab, std::move(sheet));
        ++tab;
        break;
      }
      case kSst: {
        records.SkipTo(8);
        const std::uint32_t count = records.Length() >= 8 ? U32(records.Data() + 4) : 0;
        for (std::uint32_t i = 0; i < count; ++i) {
          if (globals.sharedEnds.size() >= kMaxSharedStrings) {
            globals.reason = "工作簿的共享文字超过" + std::to_string(kMaxSharedStrings) + "条，不像订单表格";
            return globals;
          }
          if (!records.UnicodeString(false, globals.shared)) {
            globals.reason = kDamaged;
            return globals;
          }
          if (globals.shared.size() > kMaxSharedBytes) {
            globals.reason = "工作簿的共享文字超过256MB，不像订单表格";
            return globals;
          }
          globals.sharedEnds.push_back(globals.shared.size());
        }
        break;
      }
      default: break;
    }
  }
  for (const auto& [at, sheet] : sheets) {
    if (at == active) globals.sheets.push_back(sheet);
  }
  for (const auto& [at, sheet] : sheets) {
    if (at != active) globals.sheets.push_back(sheet);
  }
  return globals;
}

class XlsSheet final : public OrderSheet {
 public:
  XlsSheet(std::unique_ptr<CompoundFile> file, std::unique_ptr<Records> records, Globals globals,
           std::size_t sheet)
      : file_(std::move(file)), records_(std::move(records)), globals_(std::move(globals)) {
    name_ = globals_.sheets[sheet].name;
    sheetCount_ = globals_.sheets.size();
  }

  bool NextRow(std::vector<std::string>& cells) override {
    if (ended_) return false;
    cells.clear();
    missingResults_.clear();
    std::size_t row = 0;
    bool any = false;
    if (!pending_.empty()) {
      row = pending_.front().row;
      for (Cell& cell : pending_) Put(cells, cell);
      pending_.clear();
      any = true;
    }
    while (records_->Next()) {
      const std::uint16_t type = records_->Type();
      if (type == kBof) {
        ++depth_;  // a chart's or an object's records inside the sheet
        continue;
      }
      if (type == kEof) {
        if (depth_-- > 0) continue;
        break;
      }
      if (depth_ > 0) continue;
      std::vector<Cell> read;  // one, or the cells of a MULRK
      if (!ReadCell(type, read)) {
        if (!failure_.Failed()) continue;  // a record that is no cell
        ended_ = true;
        return false;
      }
      if (any && read.front().row != row) {
        pending_ = std::move(read);
        return Give(row);
      }
      row = read.front().row;
      any = true;
      for (Cell& cell : read) Put(cells, cell);
    }
    ended_ = true;
    if (!any) return false;
    return Give(row);
  }

 private:
  struct Cell {
    std::size_t row;
    std::size_t column;
    std::string text;
    bool missing = false;  // a formula whose result the file does not truly keep
  };

  bool Give(std::size_t row) {
    rowNumber_ = row + 1;
    return true;
  }

  void Put(std::vector<std::string>& cells, Cell& cell) {
    if (cells.size() <= cell.column) cells.resize(cell.column + 1);
    cells[cell.column] = std::move(cell.text);
    if (cell.missing) missingResults_.push_back(cell.column);
  }

  bool Unreadable(std::size_t row, const std::string& why) {
    failure_.reason = UnreadableRow(name_, row + 1, why);
    return false;
  }

  // The cells a record holds (a MULRK holds several of one row); false for a record that is
  // no cell (failure_ unset) or one that cannot be read (failure_ set).
  bool ReadCell(std::uint16_t type, std::vector<Cell>& cells) {
    cells.assign(1, Cell{0, 0, {}});
    std::size_t& row = cells.front().row;
    std::size_t& column = cells.front().column;
    std::string& text = cells.front().text;
    const unsigned char* data = records_->Data();
    const std::size_t length = records_->Length();
    switch (type) {
      case kLabelSst:
      case kNumber:
      case kRk:
      case kBoolErr:
      case kLabel:
      case kRString:
      case kFormula:
      case kMulRk: break;
      case kString: {
        // The text result of the formula just before.
        if (!formula_) return false;
        row = formula_->row;
        column = formula_->column;
        formula_.reset();
        records_->SkipTo(0);
        if (!records_->UnicodeString(false, text)) return Unreadable(row, "公式的结果无法读取，文件已损坏");
        return true;
      }
      default: return false;
    }
    if (length < 6) return Unreadable(lastRow_, "单元格记录不完整，文件已损坏");
    row = U16(data);
    column = U16(data + 2);
    lastRow_ = row;
    switch (type) {
      case kLabelSst: {
        if (length < 10) return Unreadable(row, "单元格记录不完整，文件已损坏");
        const std::uint32_t item = U32(data + 6);
        if (item >= globals_.sharedEnds.size()) return Unreadable(row, "单元格指向的共享文字不存在，文件已损坏");
        const std::size_t begin = item == 0 ? 0 : globals_.sharedEnds[item - 1];
        text = globals_.shared.substr(begin, globals_.sharedEnds[item] - begin);
        return true;
      }
      case kNumber:
        if (length < 14) return Unreadable(row, "单元格记录不完整，文件已损坏");
        text = SpreadsheetNumberText(F64(data + 6));
        return true;
      case kRk:
        if (length < 10) return Unreadable(row, "单元格记录不完整，文件已损坏");
        text = SpreadsheetNumberText(RkValue(U32(data + 6)));
        return true;
      case kMulRk: {
        if (length < 6) return Unreadable(row, "单元格记录不完整，文件已损坏");
        const std::size_t count = (length - 6) / 6;
        if (count == 0) return false;
        text = SpreadsheetNumberText(RkValue(U32(data + 6)));
        // Copies: the references into the first cell go stale as the vector grows.
        const std::size_t at = row;
        const std::size_t first = column;
        for (std::size_t i = 1; i < count; ++i) {
          cells.push_back(Cell{at, first + i, SpreadsheetNumberText(RkValue(U32(data + 4 + 6 * i + 2)))});
        }
        return true;
      }
      case kBoolErr:
        if (length < 8) return Unreadable(row, "单元格记录不完整，文件已损坏");
        text = data[7] ? ErrorText(data[6]) : data[6] ? "TRUE" : "FALSE";
        return true;
      case kLabel:
      case kRString:
        records_->SkipTo(6);
        if (!records_->UnicodeString(false, text)) return Unreadable(row, "单元格的文字无法读取，文件已损坏");
        return true;
      case kFormula: {
        if (length < 14) return Unreadable(row, "单元格记录不完整，文件已损坏");
        const unsigned char* result = data + 6;
        // LibreOffice saves a text result it took over from the file it opened as the number
        // 0, with no STRING record, and works the formula out again when it opens the file,
        // as Excel does: the seller sees text the file does not hold.
        const std::size_t size = length >= 22 ? U16(data + 20) : 0;
        if (std::all_of(result, result + 8, [](unsigned char b) { return b == 0; }) && 22 + size <= length &&
            GivesText(data + 22, size)) {
          cells.front().missing = true;
        } else if (U16(result + 6) != 0xFFFF) {
          text = SpreadsheetNumberText(F64(result));
        } else if (result[0] == 0) {
          formula_ = Cell{row, column, {}};  // the text comes in the STRING record next
          return false;
        } else if (result[0] == 1) {
          text = result[2] ? "TRUE" : "FALSE";
        } else if (result[0] == 2) {
          text = ErrorText(result[2]);
        }
        return true;
      }
      default: return false;
    }
  }

  std::unique_ptr<CompoundFile> file_;
  std::unique_ptr<Records> records_;
  Globals globals_;
  std::vector<Cell> pending_;  // the cells of the next row, read past already
  std::optional<Cell> formula_;  // a formula whose text result is still to come
  std::size_t lastRow_ = 0;
  int depth_ = 0;
  bool ended_ = false;
};

}  // namespace

OpenedOrderSheet OpenXlsSheet(const std::string& path, std::size_t sheet) {
  auto file = std::make_unique<CompoundFile>(path);
  CompoundFile::Stream stream;
  if (!file->Problem().empty()) return NotATable("文件不是XLS工作簿", file->Problem());
  if (!file->OpenStream("Workbook", stream)) {
    if (file->Holds("Book")) return NotATable("工作簿是Excel 95或更早的格式，请在表格软件里另存为XLSX后再导入");
    return NotATable(kDamaged, "no Workbook stream");
  }
  auto records = std::make_unique<Records>(std::move(stream));
  Globals globals = ReadGlobals(*records);
  if (!globals.reason.empty()) return NotATable(std::move(globals.reason));
  if (sheet >= globals.sheets.size()) return NotATable(globals.sheets.empty() ? "工作簿里没有工作表" : "工作簿里没有这张工作表");
  if (!records->Seek(globals.sheets[sheet].offset) || !records->Next() || records->Type() != kBof) {
    return NotATable("工作表“" + globals.sheets[sheet].name + "”无法读取：" + kDamaged);
  }
  return std::make_unique<XlsSheet>(std::move(file), std::move(records), std::move(globals), sheet);
}

}  // namespace marlowen
