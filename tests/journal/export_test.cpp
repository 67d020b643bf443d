/*
 * Exports journal rows to CSV and to a workbook, then compares what lands on disk with expected
 * text built by hand. A row vector is wrapped in a pull source that the exporter drains; the CSV
 * is checked byte for byte, while the workbook goes through an external Python reader that prints
 * its cells as JSON. Another case takes its rows from a list control watched by a journal. An
 * empty string returned by an export means success, any other text is the reason it failed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "journal/export.h"
#include "journal/journal.h"
#include "journal_fixture.h"
#include "platform/controls.h"

namespace marlowen {
namespace {

// Binary mode keeps the bytes as written, so "\r\n" and the leading mark can be compared. A file
// that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The source holds a reference to the vector, which must outlive it, and its own position, so it
// serves one pass: four rows give four times true, then false with the row left untouched.
ExportRowSource RowsOf(const std::vector<JournalRow>& rows) {
  return [&rows, next = std::size_t{0}](JournalRow& row) mutable {
    if (next == rows.size()) return false;
    row = rows[next++];
    return true;
  };
}

// Expected times follow the machine's time zone, so no fixed text would do. strftime returns the
// length written, 19 characters here, which sets the string's size.
std::string LocalTime(std::int64_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&at, &local);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
}

// Rows that stress the writers: separators, quotes and line breaks inside cells, Chinese
// IDs and statuses in the local code page, a row never handled.
std::vector<JournalRow> TrickyRows() {
  // Of the two tag values in the first row, "1002" and the name after it, the exports show only
  // the name. A time of 0 becomes an empty cell.
  std::vector<JournalRow> rows(4);
  rows[0] = {"1", "\xD5\xC5\xC8\xFD", "\xCC\xED\xBC\xD3\xB3\xC9\xB9\xA6", "\xB1\xEA\xC7\xA9\xB3\xC9\xB9\xA6",
             "1002", "VIP\xBB\xE1\xD4\xB1", 1765940000, 1};
  rows[1] = {"2", "a,b", "\xCC\xED\xBC\xD3\xCA\xA7\xB0\xDC", "", "", "say \"hi\"", 1765940001, 2};
  rows[2] = {"3", "line\nbreak", "", "", "", "", 0, 0};
  rows[3] = {"4", "cr\rhere\"", "", "", "", "", 0, 0};
  return rows;
}

using ExportTest = JournalFolder;

TEST_F(ExportTest, CsvIsUtf8WithMarkAndQuotedAsRfc4180) {
  const std::string path = root_ + "/out.csv";
  const std::vector<JournalRow> rows = TrickyRows();
  ASSERT_EQ(ExportResults(path, RowsOf(rows)), "");
  const std::string expected =
      "\xEF\xBB\xBF"
      "序号,旺旺帐号,添加状态,标签状态,标签,处理时间\r\n"
      "1,张三,添加成功,标签成功,VIP会员," + LocalTime(1765940000) + "\r\n"
      "2,\"a,b\",添加失败,,\"say \"\"hi\"\"\"," + LocalTime(1765940001) + "\r\n"
      "3,\"line\nbreak\",,,,\r\n"
      "4,\"cr\rhere\"\"\",,,,\r\n";
  EXPECT_EQ(ReadFile(path), expected);
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string ReadXlsxBack(const std::string& path) {
  const std::string command = std::string(MARLOWEN_PYTHON) + " " + MARLOWEN_READ_XLSX + " '" + path + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<no reader>";
  std::string out;
  char buffer[4096];
  // Reads to the end before pclose, so that the reader cannot block on a full pipe; a nonzero exit
  // status then marks the text as failed.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return pclose(pipe) == 0 ? out : "<reader failed> " + out;
}

TEST_F(ExportTest, XlsxReadBackByARealReaderMatchesTheRows) {
  // The upper-case extension checks that the format is chosen whatever the case of the letters.
  const std::string path = root_ + "/out.XLSX";
  const std::vector<JournalRow> rows = TrickyRows();
  ASSERT_EQ(ExportResults(path, RowsOf(rows)), "");
  EXPECT_EQ(ReadFile(path).substr(0, 2), "PK") << "a workbook, not CSV";
  std::string expected = "[[\"序号\",\"旺旺帐号\",\"添加状态\",\"标签状态\",\"标签\",\"处理时间\"],";
  expected += "[\"1\",\"张三\",\"添加成功\",\"标签成功\",\"VIP会员\"," + JsonText(LocalTime(1765940000)) + "],";
  expected += "[\"2\",\"a,b\",\"添加失败\",\"\",\"say \\\"hi\\\"\"," + JsonText(LocalTime(1765940001)) + "],";
  expected += "[\"3\"," + JsonText("line\nbreak") + ",\"\",\"\",\"\",\"\"],";
  // The workbook format writes a carriage return as the escape _x000D_; Excel turns it
  // back, openpyxl shows the escape as it stands.
  expected += "[\"4\"," + JsonText("cr_x000D_here\"") + ",\"\",\"\",\"\",\"\"]]";
  EXPECT_EQ(ReadXlsxBack(path), expected);
}

// The window's rows with the tags and times the journal recorded, with or without a
// database behind it.
TEST_F(ExportTest, ListRowsCarryTheJournalsDetails) {
  ListControl list;
  Journal journal(root_ + "/no-such-file/x/../journal.sqlite3");
  journal.Watch(list);
  list.AppendImportedRow({"1", "alice", ""});
  list.AppendImportedRow({"2", "bob", ""});
  // Row indexes start at 0, so both outcomes belong to bob, and alice's status, tag and time cells
  // stay empty.
  list.WriteOutcome({1, 1, RowStep::kMemberUpdate, "added", {}});
  list.WriteOutcome({1, 1, RowStep::kMemberGroup, "tagged", {"VIP", "1002"}});
  // The time is set while the test runs, so the expected line takes it from the journal.
  const std::int64_t handled = journal.RowDetails(1).handledAt;
  ASSERT_GT(handled, 0);

  const std::string path = root_ + "/list.csv";
  ASSERT_EQ(ExportCsv(path, RowsOfList(list, &journal, list.RowCount())), "");
  EXPECT_EQ(ReadFile(path), "\xEF\xBB\xBF序号,旺旺帐号,添加状态,标签状态,标签,处理时间\r\n"
                            "1,alice,,,,\r\n"
                            "2,bob,added,tagged,VIP," + LocalTime(handled) + "\r\n");
}

TEST_F(ExportTest, UnwritableTargetSaysWhy) {
  const std::vector<JournalRow> rows = TrickyRows();
  // The folder does not exist; one path for each format makes both writers report the failure.
  for (const std::string& path : {root_ + "/missing/out.csv", root_ + "/missing/out.xlsx"}) {
    const std::string reason = ExportResults(path, RowsOf(rows));
    EXPECT_NE(reason.find("missing"), std::string::npos) << path << ": " << reason;
  }
}

}  // namespace
}  // namespace marlowen
