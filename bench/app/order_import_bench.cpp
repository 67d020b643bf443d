// "导入订单表格" through the real menu into the real window with the list in view, against
// "导入旺旺" of the same buyers as a text file: a seller-center export of 100,000 orders in
// GBK with thirty columns, and a workbook of 100,000 rows (XLSX, shared strings, as Excel
// and libxlsxwriter write it). The text import runs first, so the others read as ratios.
// Beside each: the window thread's longest gap and the peak memory the import added. Then
// spreadsheet bombs, each ended by one box: the window must keep answering (under 50 ms)
// and the memory stay bounded.
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTableView>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "app/program/application.h"
#include "app/widgets/main_window.h"
#include "app/widgets/open_file_dialog.h"
#include "support/buyer_file.h"
#include "support/offscreen_window.h"
#include "support/order_exports.h"
#include "support/window_watch.h"
#include "text/code_page.h"

namespace marlowen {
namespace {

constexpr int kOrders = 100000;

// Buyers as sellers have them: Chinese names with digits and tb_ names, most of them once,
// every tenth order from a buyer seen before.
std::string Buyer(int i) {
  const char* const names[] = {"买家", "小明", "淘宝客", "tb_"};
  const int buyer = i % 10 == 9 ? i / 2 : i;
  return names[buyer % 4] + std::to_string(buyer * 7919 % 100000000);
}

struct Files {
  std::string text;  // the buyers of the export, once each, one a line (GBK)
  std::string csv;
  std::string xlsx;
  int buyers = 0;
};

const Files& OrderFiles() {
  static const Files files = [] {
    Files f;
    f.text = (bench::BenchDir() / "buyers.txt").string();
    f.csv = (bench::BenchDir() / "ExportOrderList.csv").string();
    f.xlsx = (bench::BenchDir() / "orders.xlsx").string();
    std::vector<std::vector<std::string>> rows;
    std::set<std::string> seen;
    std::ofstream text(f.text, std::ios::binary);
    for (int i = 0; i < kOrders; ++i) {
      rows.push_back(testing::ExportRow(i, Buyer(i)));
      if (seen.insert(Buyer(i)).second) text << Utf8ToLocal(Buyer(i)) << "\r\n";
    }
    f.buyers = static_cast<int>(seen.size());
    std::ofstream(f.csv, std::ios::binary) << testing::ExportCsv(rows);
    lxw_workbook* book = workbook_new(f.xlsx.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    const std::vector<std::string> header = testing::ExportHeader();
    for (lxw_col_t c = 0; c < header.size(); ++c) worksheet_write_string(sheet, 0, c, header[c].c_str(), nullptr);
    for (lxw_row_t r = 0; r < rows.size(); ++r) {
      for (lxw_col_t c = 0; c < rows[r].size(); ++c) {
        const std::string& cell = rows[r][c];
        if (cell.empty()) continue;
        if (c == 3) {
          worksheet_write_number(sheet, r + 1, c, std::stod(cell), nullptr);
        } else {
          worksheet_write_string(sheet, r + 1, c, cell.c_str(), nullptr);
        }
      }
    }
    workbook_close(book);
    return f;
  }();
  return files;
}

// Boxes answer OK at once, and are counted.
struct CountingDesktop final : HeadlessDesktop {
  int ShowMessageBox(WindowHandle owner, const std::string& text, const std::string& title, unsigned type) override {
    ++boxes;
    return HeadlessDesktop::ShowMessageBox(owner, text, title, type);
  }
  int boxes = 0;
};

// The real window with the list in view, as the seller sees it.
struct Window {
  std::unique_ptr<Application> app = std::make_unique<Application>(DemoSettings());
  CountingDesktop desktop;

  explicit Window(const std::string& path) {
    SetDesktop(&desktop);
    app->Window()->Show();
    app->Window()->Tabs()->setCurrentIndex(kWorkPage);
    const auto answer = [path] { return std::optional<QString>(QString::fromStdString(path)); };
    app->Window()->FileDialog().SetChooser(answer);
    app->OrderFileDialog().SetChooser(answer);
    QCoreApplication::processEvents();
  }
  ~Window() { app.reset(); }

  void Choose(const char* item) {
    for (QMenu* menu : app->Window()->menuBar()->findChildren<QMenu*>()) {
      for (QAction* action : menu->actions()) {
        if (action->text() == QString::fromUtf8(item)) return action->trigger();
      }
    }
  }
  // Lets the view catch up with the last rows and paint them.
  void Settle() {
    QTableView* view = app->Window()->BuyerList();
    const int rows = app->Controls().buyerList.RowCount();
    QDeadlineTimer deadline(10000);
    while (view->model()->rowCount() < rows && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::processEvents();
  }
  int Rows() { return app->Controls().buyerList.RowCount(); }
};

double textImportSeconds = 0;
double textImportPeakMiB = 0;

// A workbook of one sheet whose shared strings are `strings`, packed as any XLSX is.
std::string Bomb(const std::string& name, const std::string& strings) {
  const std::string path = (bench::BenchDir() / name).string();
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
  const auto add = [archive](const char* part, const std::string& text) {
    auto* copy = static_cast<char*>(std::malloc(text.size()));
    std::memcpy(copy, text.data(), text.size());
    zip_file_add(archive, part, zip_source_buffer(archive, copy, text.size(), 1), ZIP_FL_OVERWRITE);
  };
  add("xl/workbook.xml",
      "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
      "<sheet name=\"订单\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  add("xl/_rels/workbook.xml.rels",
      "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
  add("xl/worksheets/sheet1.xml", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>");
  add("xl/sharedStrings.xml", "<sst>" + strings + "</sst>");
  zip_close(archive);
  return path;
}

struct Bombs {
  std::string emptyStrings;  // 30 million empty shared strings
  std::string manyRuns;      // one shared string of 400 MB in runs of 1 KB
  std::string commaRow;      // a CSV whose one row is 15 MB of commas
};

const Bombs& BombFiles() {
  static const Bombs bombs = [] {
    Bombs b;
    std::string strings;
    strings.reserve(30000000 * 5);
    for (int i = 0; i < 30000000; ++i) strings += "<si/>";
    b.emptyStrings = Bomb("empty_strings.xlsx", strings);
    strings.clear();
    const std::string run = "<r><t>" + std::string(1024, 'x') + "</t></r>";
    strings = "<si>";
    for (int i = 0; i < 400 * 1024; ++i) strings += run;
    strings += "</si>";
    b.manyRuns = Bomb("many_runs.xlsx", strings);
    std::string().swap(strings);
    b.commaRow = (bench::BenchDir() / "commas.csv").string();
    std::ofstream(b.commaRow, std::ios::binary) << "买家会员名" << std::string(15u << 20, ',') << "\r\n";
    return b;
  }();
  return bombs;
}

// Argument 0: "导入旺旺" of the text file; 1: the CSV export; 2: the XLSX workbook.
void BM_ImportIntoListInView(benchmark::State& state) {
  const Files& files = OrderFiles();
  const int kind = static_cast<int>(state.range(0));
  const std::string& path = kind == 0 ? files.text : kind == 1 ? files.csv : files.xlsx;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Window window(path);
    const double residentBefore = bench::ResidentMiB();
    bench::ResetPeakResident();
    const auto start = std::chrono::steady_clock::now();
    std::optional<bench::GapWatch> gaps(std::in_place);
    state.ResumeTiming();

    window.Choose(kind == 0 ? "导入旺旺" : "导入订单表格");
    window.Settle();

    state.PauseTiming();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["longest_gap_ms"] = gaps->LongestMs();
    const double peak = bench::PeakResidentMiB() - residentBefore;
    state.counters["peak_added_MiB"] = peak;
    if (kind == 0) textImportPeakMiB = peak;
    if (kind > 0 && textImportPeakMiB > 0) state.counters["peak_vs_text_import"] = peak / textImportPeakMiB;
    gaps.reset();
    if (window.Rows() != files.buyers) state.SkipWithError("rows missing");
    state.counters["rows"] = window.Rows();
    state.ResumeTiming();
  }
  state.counters["seconds"] = seconds;
  if (kind == 0) textImportSeconds = seconds;
  if (kind > 0 && textImportSeconds > 0) state.counters["vs_text_import"] = seconds / textImportSeconds;
}

BENCHMARK(BM_ImportIntoListInView)->ArgName("text_csv_xlsx")->Arg(0)->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Argument 0: 30 million empty shared strings; 1: one shared string of 400 MB of runs; 2: a
// 15 MB row of commas. Each ends with one box and no row.
void BM_SpreadsheetBomb(benchmark::State& state) {
  const Bombs& bombs = BombFiles();
  const int kind = static_cast<int>(state.range(0));
  const std::string& path = kind == 0 ? bombs.emptyStrings : kind == 1 ? bombs.manyRuns : bombs.commaRow;
  for (auto _ : state) {
    state.PauseTiming();
    Window window(path);
    const double residentBefore = bench::ResidentMiB();
    bench::ResetPeakResident();
    const int boxesBefore = window.desktop.boxes;
    std::optional<bench::GapWatch> gaps(std::in_place);
    state.ResumeTiming();

    window.Choose("导入订单表格");

    state.PauseTiming();
    state.counters["longest_gap_ms"] = gaps->LongestMs();
    state.counters["gaps_over_50ms"] = gaps->Over(50);
    state.counters["peak_added_MiB"] = bench::PeakResidentMiB() - residentBefore;
    gaps.reset();
    if (window.Rows() != 0) state.SkipWithError("rows added");
    if (window.desktop.boxes != boxesBefore + 1) state.SkipWithError("not one box");
    state.ResumeTiming();
  }
}

BENCHMARK(BM_SpreadsheetBomb)->ArgName("strings_runs_commas")->Arg(0)->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace marlowen

int main(int argc, char** argv) {
  return marlowen::bench::OffscreenBenchmarkMain(argc, argv);
}
