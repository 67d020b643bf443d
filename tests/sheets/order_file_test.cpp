// The order file readers against files made as the seller center and spreadsheet programs
// make them: the seller center's GBK CSV, CSV saved by spreadsheets in UTF-8 and UTF-16,
// XLSX from libxlsxwriter (shared and inline strings) and from openpyxl, XLS from xlwt, and
// files that are not what their names say.
#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "journal/journal_fixture.h"
#include "sheets/order_file.h"
#include "support/order_exports.h"
#include "text/code_page.h"

namespace marlowen {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct ReadResult {
  Rows rows;  // in UTF-8
  OrderCellEncoding encoding = OrderCellEncoding::kUtf8;
  OrderFileFailure failure;  // of the open, or else of the reading
};

ReadResult ReadAll(const std::string& path, std::size_t sheetIndex = 0) {
  ReadResult result;
  OpenedOrderSheet opened = OpenOrderFile(path, sheetIndex);
  if (!opened) {
    result.failure = opened.error();
    return result;
  }
  OrderSheet& sheet = **opened;
  result.encoding = sheet.Encoding();
  std::vector<std::string> cells;
  while (sheet.NextRow(cells)) {
    if (result.encoding == OrderCellEncoding::kLocal) {
      for (std::string& cell : cells) cell = LocalToUtf8(cell);
    }
    result.rows.push_back(cells);
  }
  result.failure = sheet.Failure();
  return result;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The XML of one part of a workbook, unpacked.
std::string PartOf(const std::string& path, const char* part) {
  std::string text;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
  if (archive == nullptr) return text;
  if (zip_file_t* file = zip_fopen(archive, part, 0)) {
    char buffer[4096];
    for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(file);
  }
  zip_discard(archive);
  return text;
}

class OrderFileTest : public JournalFolder {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = root_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string PathOf(const std::string& name) const { return root_ + "/" + name; }

  // The spreadsheet programs' files of make_order_files.py.
  void MakeScriptFiles() const {
    const std::string command =
        std::string(MARLOWEN_PYTHON) + " " + MARLOWEN_MAKE_ORDER_FILES + " " + root_;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // A workbook as libxlsxwriter writes it: a numeric buyer, a large number, a fraction, a
  // gap between cells, a rich string, and a second sheet that must not be read.
  std::string MakeXlsxwriterFile(const std::string& name, bool constantMemory) const {
    const std::string path = PathOf(name);
    lxw_workbook_options options{};
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "订单");
    worksheet_write_string(sheet, 0, 0, "订单编号", nullptr);
    worksheet_write_string(sheet, 0, 1, "买家会员名", nullptr);
    worksheet_write_string(sheet, 0, 3, "金额", nullptr);
    worksheet_write_string(sheet, 1, 0, "2024051200001", nullptr);
    worksheet_write_string(sheet, 1, 1, "张小明", nullptr);
    worksheet_write_number(sheet, 1, 3, 0.1 + 0.2, nullptr);
    worksheet_write_number(sheet, 2, 0, 2024051200002.0, nullptr);
    worksheet_write_number(sheet, 2, 1, 1234567890, nullptr);
    worksheet_write_number(sheet, 2, 3, 1.2345e9, nullptr);
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_rich_string_tuple first = {bold, const_cast<char*>("小")};
    lxw_rich_string_tuple second = {nullptr, const_cast<char*>("红&<帽>")};
    lxw_rich_string_tuple* parts[] = {&first, &second, nullptr};
    worksheet_write_rich_string(sheet, 3, 1, parts, nullptr);
    worksheet_write_number(sheet, 3, 3, -7.5, nullptr);
    lxw_worksheet* other = workbook_add_worksheet(book, "汇总");
    worksheet_write_string(other, 0, 0, "不是这张表", nullptr);
    worksheet_activate(other);
    EXPECT_EQ(workbook_close(book), LXW_NO_ERROR);
    return path;
  }
};

TEST_F(OrderFileTest, SellerCenterCsvInGbkKeepsItsBytesAndUnwrapsOrderNumbers) {
  const Rows rows = {testing::ExportRow(7, "张小明"), testing::ExportRow(8, "tb_李四 ")};
  const ReadResult read = ReadAll(Write("ExportOrderList.csv", testing::ExportCsv(rows)));
  ASSERT_FALSE(read.failure.Failed()) << read.failure.reason;
  EXPECT_EQ(read.encoding, OrderCellEncoding::kLocal);
  ASSERT_EQ(read.rows.size(), 3u);
  EXPECT_EQ(read.rows[0], testing::ExportHeader());
  // Every cell as written, the ="…" order and waybill numbers as what the quotes hold, the
  // address with its line break and the remark with its quotes and comma.
  EXPECT_EQ(read.rows[1], rows[0]);
  EXPECT_EQ(read.rows[1][0], "3000000000000000007");
  EXPECT_EQ(read.rows[1][11], "请发\"顺丰\"，谢谢, 急用");
  EXPECT_EQ(read.rows[2][13], "浙江省 杭州市\n西湖区 文三路8号");
  // libcsv drops the blanks around an unquoted field; the import trims again in any case.
  EXPECT_EQ(read.rows[2][1], "tb_李四");

  // Thousands of rows: rows, quoted line breaks and ="…" fields cut by the ends of the chunks
  // the file is read in come out whole.
  Rows many;
  for (int i = 0; i < 3000; ++i) many.push_back(testing::ExportRow(i, "买家" + std::to_string(i)));
  const std::string bytes = testing::ExportCsv(many);
  ASSERT_GT(bytes.size(), 8u << 16);
  const ReadResult all = ReadAll(Write("big.csv", bytes));
  ASSERT_EQ(all.rows.size(), many.size() + 1);
  for (std::size_t i = 0; i < many.size(); ++i) ASSERT_EQ(all.rows[i + 1], many[i]) << "row " << i;
}

TEST_F(OrderFileTest, CsvEncodingsAndQuotingAsSpreadsheetsSaveThem) {
  const std::string utf8 = "买家会员名,备注\r\n张三,\"a,\"\"b\"\"\r\nc\"\r\n=\"0012\",尾行无换行";
  const Rows expected = {{"买家会员名", "备注"}, {"张三", "a,\"b\"\r\nc"}, {"0012", "尾行无换行"}};
  const std::u16string utf16 = ToUtf16(utf8);
  std::string le = "\xFF\xFE";
  std::string be = "\xFE\xFF";
  for (char16_t unit : utf16) {
    le += static_cast<char>(unit & 0xFF);
    le += static_cast<char>(unit >> 8);
    be += static_cast<char>(unit >> 8);
    be += static_cast<char>(unit & 0xFF);
  }
  const struct {
    const char* name;
    std::string bytes;
    OrderCellEncoding encoding;
  } cases[] = {
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8, OrderCellEncoding::kUtf8},
      {"UTF-8 without a mark", utf8, OrderCellEncoding::kUtf8},
      {"UTF-16LE with its mark", le, OrderCellEncoding::kUtf8},
      {"UTF-16BE with its mark", be, OrderCellEncoding::kUtf8},
      {"GBK", Utf8ToLocal(utf8), OrderCellEncoding::kLocal},
      {"GBK, LF only and blank lines", Utf8ToLocal("买家会员名,备注\n\n张三,\"a,\"\"b\"\"\r\nc\"\n=\"0012\",尾行无换行\n\n"),
       OrderCellEncoding::kLocal},
  };
  for (const auto& c : cases) {
    const ReadResult read = ReadAll(Write("orders.CSV", c.bytes));
    EXPECT_FALSE(read.failure.Failed()) << c.name << ": " << read.failure.reason;
    EXPECT_EQ(read.encoding, c.encoding) << c.name;
    EXPECT_EQ(read.rows, expected) << c.name;
  }
}

// The sheet the workbook opens on ("汇总") comes first, then the others in their order.
TEST_F(OrderFileTest, XlsxFromLibxlsxwriterReadsEverySheetWithNumbersAsShown) {
  // Shared strings by default; inline strings in libxlsxwriter's constant-memory mode.
  const Rows expected = {{"订单编号", "买家会员名", "", "金额"},
                         {"2024051200001", "张小明", "", "0.3"},
                         {"2024051200002", "1234567890", "", "1234500000"},
                         {"", "小红&<帽>", "", "-7.5"}};
  for (const bool constantMemory : {false, true}) {
    const std::string path = MakeXlsxwriterFile("book.xlsx", constantMemory);
    EXPECT_EQ(ReadAll(path, 0).rows, Rows{{"不是这张表"}});
    EXPECT_EQ(ReadAll(path, 2).failure.reason, "工作簿里没有这张工作表");
    const ReadResult read = ReadAll(path, 1);
    EXPECT_FALSE(read.failure.Failed()) << read.failure.reason;
    EXPECT_EQ(read.encoding, OrderCellEncoding::kUtf8);
    EXPECT_EQ(read.rows, expected) << (constantMemory ? "inline strings" : "shared strings");
    const std::string sheet = PartOf(path, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(sheet.find("t=\"inlineStr\"") != std::string::npos, constantMemory) << sheet;
    EXPECT_EQ(sheet.find("t=\"s\"") != std::string::npos, !constantMemory) << sheet;
  }
}

// A workbook keeps only the texts it is asked for: those of its first rows, then all of them
// when a row further down needs them, or one column's once only that column is read.
TEST_F(OrderFileTest, XlsxSharedStringsPastTheFirstRowsAndOfOneColumn) {
  const std::string path = PathOf("long.xlsx");
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "订单");
  Rows expected = {{"订单编号", "买家会员名", "备注"}};
  for (int r = 1; r <= 300; ++r) {
    // Every text new, every fifth buyer missing, a remark on every other row only.
    std::vector<std::string> row = {"单" + std::to_string(r), r % 5 == 0 ? "" : "买家" + std::to_string(r),
                                    r % 2 ? "备注" + std::to_string(r) : ""};
    expected.push_back(row);
  }
  for (std::size_t r = 0; r < expected.size(); ++r) {
    for (std::size_t c = 0; c < expected[r].size(); ++c) {
      if (!expected[r][c].empty()) {
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), expected[r][c].c_str(), nullptr);
      }
    }
  }
  for (std::vector<std::string>& row : expected) {
    while (!row.empty() && row.back().empty()) row.pop_back();
  }
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

  const ReadResult all = ReadAll(path);
  EXPECT_FALSE(all.failure.Failed()) << all.failure.reason;
  EXPECT_EQ(all.rows, expected);

  OpenedOrderSheet opened = OpenOrderFile(path);
  ASSERT_TRUE(opened) << opened.error().reason;
  OrderSheet& one = **opened;
  std::vector<std::string> cells;
  std::size_t r = 0;
  for (; r < 3 && one.NextRow(cells); ++r) EXPECT_EQ(cells, expected[r]);
  one.OnlyColumnFromHere(1);
  for (; one.NextRow(cells); ++r) {
    ASSERT_LT(r, expected.size());
    ASSERT_EQ(cells.size(), expected[r].size()) << "row " << r;
    if (cells.size() > 1) {
      EXPECT_EQ(cells[1], expected[r][1]) << "row " << r;
    }
    for (std::size_t c = 0; c < cells.size(); ++c) EXPECT_EQ(cells[c].empty(), expected[r][c].empty()) << "row " << r;
  }
  EXPECT_FALSE(one.Failure().Failed()) << one.Failure().reason;
  EXPECT_EQ(r, expected.size());
}

TEST_F(OrderFileTest, WorkbooksFromOpenpyxlAndXlwtReadTheActiveSheetFirst) {
  MakeScriptFiles();
  const Rows expected = {{"订单编号", "  买家会员名 ", "买家应付货款", "收货地址"},
                         {"2024051200001", "张小明", "18.5", "杭州市\n西湖区"},
                         {"2024051200002", "1234567890", "0.3", "上海"},
                         {"2024051200003", "", "7", "空白买家"},
                         {"2024051200004", "1234500000", "12", "大数"},
                         {"2024051200005", "张小明", "3", "重复"},
                         {"2024051200006", "☃雪人", "3", "编码无法表示"}};
  for (const char* name : {"openpyxl.xlsx", "orders.xls"}) {
    EXPECT_EQ(ReadAll(PathOf(name), 0).rows, Rows{{"不是这张表"}}) << name;
    const ReadResult read = ReadAll(PathOf(name), 1);
    EXPECT_FALSE(read.failure.Failed()) << name << ": " << read.failure.reason;
    EXPECT_EQ(read.rows, expected) << name;
  }
}

TEST_F(OrderFileTest, FilesThatAreNotWhatTheirNamesSayAreRefusedWithTheReason) {
  MakeScriptFiles();
  const std::string xlsx = ReadFile(MakeXlsxwriterFile("real.xlsx", false));
  const std::string xls = ReadFile(PathOf("orders.xls"));
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x10", 20) + std::string(200, '\x7F');
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"picture.csv", png, "文件不是文本，也不是表格"},
      {"book.csv", xlsx, "文件是zip压缩包（可能是XLSX工作簿），不是文本表格，请把文件名改成.xlsx再导入"},
      {"old.txt", xls, "文件是XLS工作簿，不是文本表格，请把文件名改成.xls再导入"},
      {"text.xlsx", "买家会员名\r\n张三\r\n", "文件不是zip压缩包，不是XLSX工作簿"},
      {"old.xlsx", xls, "文件是XLS工作簿，不是XLSX"},
      {"new.xls", xlsx, "文件是zip压缩包（可能是XLSX工作簿），不是XLS"},
      {"picture.xls", png, "文件不是XLS工作簿"},
      {"locked.xlsx", ReadFile(PathOf("encrypted.xlsx")), "工作簿设了打开密码，请先在表格软件里去掉密码再导入"},
      {"locked.xls", ReadFile(PathOf("encrypted.xlsx")), "工作簿设了打开密码，请先在表格软件里去掉密码再导入"},
      {"orders.doc", "买家会员名\r\n", "只能导入表格文件（CSV、TXT、TSV、XLSX或XLS）"},
  };
  for (const auto& c : cases) {
    const ReadResult read = ReadAll(Write(c.name, c.bytes));
    EXPECT_EQ(read.failure.reason, c.reason) << c.name;
    EXPECT_TRUE(read.rows.empty()) << c.name;
  }
  EXPECT_EQ(ReadAll(PathOf("missing.csv")).failure.problem, FileProblem::kMissing);
  std::filesystem::create_directory(PathOf("folder.xlsx"));
  EXPECT_EQ(ReadAll(PathOf("folder.xlsx")).failure.problem, FileProblem::kFolder);
}

TEST_F(OrderFileTest, ABrokenZipFailsAtOpenOrWhileReadingButNeverEndsQuietly) {
  // Rows enough that the sheet's compressed data spans many blocks.
  const std::string path = PathOf("big.xlsx");
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  for (lxw_row_t row = 0; row < 20000; ++row) {
    worksheet_write_string(sheet, row, 0, ("buyer" + std::to_string(row * 7919 % 100003)).c_str(), nullptr);
    worksheet_write_number(sheet, row, 1, row * 1.25, nullptr);
  }
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
  const std::string whole = ReadFile(path);
  const std::size_t sheetAt = whole.find("xl/worksheets/sheet1.xml");
  ASSERT_NE(sheetAt, std::string::npos);
  std::string flipped = whole;
  for (std::size_t i = sheetAt + 200; i < sheetAt + 260; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut in half", whole.substr(0, whole.size() / 2)},
      {"without its last byte", whole.substr(0, whole.size() - 1)},
      {"with damaged sheet data", flipped},
  };
  for (const auto& c : cases) {
    const ReadResult read = ReadAll(Write("broken.xlsx", c.bytes));
    EXPECT_TRUE(read.failure.Failed()) << c.name << " read " << read.rows.size() << " rows";
    EXPECT_NE(read.failure.reason.find("损坏"), std::string::npos) << c.name << ": " << read.failure.reason;
  }
}

// A file past the caps that keep a broken or hostile file from taking all memory ends with a
// reason, however little of it is on disk.
TEST_F(OrderFileTest, CapsEndTheReadingWithTheirReason) {
  const std::string wide = Write("wide.csv", "买家会员名" + std::string(20000, ',') + "\r\n张三\r\n");
  EXPECT_EQ(ReadAll(wide).failure.reason, "有一行超过16384列，不是订单表格");

  // One shared string of 2 MB in runs of 1 KB: each run is small, the cell is not.
  const std::string path = PathOf("runs.xlsx");
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
  ASSERT_NE(archive, nullptr);
  std::vector<std::string> parts;
  const auto add = [&](const char* name, std::string text) {
    parts.push_back(std::move(text));
    zip_file_add(archive, name, zip_source_buffer(archive, parts.back().data(), parts.back().size(), 0), 0);
  };
  parts.reserve(4);
  add("xl/workbook.xml",
      "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
      "<sheet name=\"订单\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  add("xl/_rels/workbook.xml.rels",
      "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
  add("xl/worksheets/sheet1.xml", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>");
  std::string strings = "<sst><si>";
  for (int i = 0; i < 2048; ++i) strings += "<r><t>" + std::string(1024, 'x') + "</t></r>";
  add("xl/sharedStrings.xml", strings + "</si></sst>");
  ASSERT_EQ(zip_close(archive), 0);
  EXPECT_EQ(ReadAll(path).failure.reason, "工作簿里有一段文字超过1MB，不像订单表格");
}

}  // namespace
}  // namespace marlowen
