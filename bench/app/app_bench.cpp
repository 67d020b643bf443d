// The buyer file reader against reading the file into memory; a million-row import
// through the real command into the real window, with the list hidden and in view,
// against filling the list control alone; one very long line imported in view; the
// window thread's longest gap during imports of 250k, 500k and 1M rows in view, beside the
// same imports with the list hidden.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "app/program/application.h"
#include "app/widgets/main_window.h"
#include "app/widgets/open_file_dialog.h"
#include "text/text_line_reader.h"
#include "support/buyer_file.h"
#include "support/list_fill.h"
#include "support/offscreen_window.h"
#include "support/window_watch.h"

namespace marlowen {
namespace {

using bench::BenchDir;
using bench::BuyerFile;
using bench::MakeBuyerFile;
using bench::GapWatch;
using bench::PeakResidentMiB;
using bench::ResetPeakResident;
using bench::ResidentMiB;

const BuyerFile& HundredMegabytes() {
  static const BuyerFile file = MakeBuyerFile("100mb.txt", 0, 100u << 20);
  return file;
}

double baselineBytesPerSecond = 0;

double BytesPerSecond(std::size_t bytes, std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return static_cast<double>(bytes) / took.count();
}

void BM_ReadFileIntoMemory(benchmark::State& state) {
  const BuyerFile& file = HundredMegabytes();
  const std::size_t size = std::filesystem::file_size(file.path);
  std::string buffer(size, '\0');
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int fd = ::open(file.path.c_str(), O_RDONLY);
    std::size_t got = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data() + got, size - got)) > 0;) got += static_cast<std::size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  baselineBytesPerSecond = BytesPerSecond(state.iterations() * size, start);
}

void BM_LineReader(benchmark::State& state) {
  const BuyerFile& file = HundredMegabytes();
  const std::size_t size = std::filesystem::file_size(file.path);
  std::size_t lines = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    TextLineReader reader(OpenRegularFile(file.path).read);
    lines = 0;
    while (!reader.AtEnd()) {
      benchmark::DoNotOptimize(reader.NextLine().data());
      ++lines;
    }
  }
  const double bytesPerSecond = BytesPerSecond(state.iterations() * size, start);
  if (lines != file.lines) state.SkipWithError("wrong number of lines");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["MB_per_s"] = bytesPerSecond / 1e6;
  if (baselineBytesPerSecond > 0) state.counters["vs_read_into_memory"] = bytesPerSecond / baselineBytesPerSecond;
}

// The seller's import: "导入旺旺" through the real menu into the real window, every row
// followed by one pass of message processing. With the "登录" tab in front the list is
// never painted; with "添加" in front it is painted as the rows come, as the seller sees it.
struct WindowImport {
  std::unique_ptr<Application> app;
  QAction* import = nullptr;

  WindowImport(const std::string& path, bool listInView) : app(std::make_unique<Application>(DemoSettings())) {
    app->Window()->Show();
    app->Window()->Tabs()->setCurrentIndex(listInView ? kWorkPage : kSignInPage);
    app->Window()->FileDialog().SetChooser([path] { return std::optional<QString>(QString::fromStdString(path)); });
    for (QAction* action : app->Window()->Menu()->actions()) {
      if (action->text() == QString::fromUtf8("导入旺旺")) import = action;
    }
    QCoreApplication::processEvents();
  }
  // Lets the view catch up with the last rows and paint them, as the seller would see.
  void Settle() {
    QTableView* view = app->Window()->BuyerList();
    const int rows = app->Controls().buyerList.RowCount();
    QDeadlineTimer deadline(10000);
    while (view->model()->rowCount() < rows && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::processEvents();
  }
};


double hiddenImportSeconds = 0;

// A million rows; argument 0: the list hidden, 1: the list in view. The hidden run comes
// first, so the one in view reads as a ratio against it.
void BM_ImportMillionRows(benchmark::State& state) {
  const bool listInView = state.range(0) == 1;
  const BuyerFile file = MakeBuyerFile("million.txt", 1000000, 0);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WindowImport window(file.path, listInView);
    const std::size_t heapBefore = mallinfo2().uordblks;
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();

    window.import->trigger();
    window.Settle();

    state.PauseTiming();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ListControl& list = window.app->Controls().buyerList;
    if (static_cast<std::size_t>(list.RowCount()) != file.lines) state.SkipWithError("rows missing");
    const double budget = 2.0 * static_cast<double>(file.idBytes) + 64.0 * static_cast<double>(file.lines);
    state.counters["rows"] = static_cast<double>(list.RowCount());
    state.counters["list_bytes"] = static_cast<double>(list.MemoryBytes());
    state.counters["list_budget_ratio"] = static_cast<double>(list.MemoryBytes()) / budget;
    // Everything the import allocated and kept: the list, the view's own row records and
    // what the reader and the event loop still hold.
    state.counters["heap_growth_bytes"] = static_cast<double>(mallinfo2().uordblks - heapBefore);
    state.counters["id_bytes"] = static_cast<double>(file.idBytes);
    window.app.reset();
    state.ResumeTiming();
  }
  if (!listInView) hiddenImportSeconds = seconds;
  if (listInView && hiddenImportSeconds > 0) state.counters["vs_list_hidden"] = seconds / hiddenImportSeconds;
}

// One line of <argument> MiB among ordinary ones, imported with the list in view and
// painted: the time until the list shows it, and the memory it took at its peak.
void BM_ImportLongLine(benchmark::State& state) {
  const std::size_t lineBytes = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string path = (BenchDir() / "long_line.txt").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << "buyer_a\r\n" << std::string(lineBytes, 'x') << "\r\nbuyer_b\r\n";
  }
  for (auto _ : state) {
    state.PauseTiming();
    WindowImport window(path, true);
    malloc_trim(0);
    const double residentBefore = ResidentMiB();
    ResetPeakResident();
    state.ResumeTiming();

    window.import->trigger();
    window.Settle();
    window.app->Window()->BuyerList()->viewport()->repaint();

    state.PauseTiming();
    state.counters["peak_added_MiB"] = PeakResidentMiB() - residentBefore;
    state.counters["kept_added_MiB"] = ResidentMiB() - residentBefore;
    if (window.app->Controls().buyerList.RowCount() != 3) state.SkipWithError("rows missing");
    window.app.reset();
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
}


// Seconds of the in-view import per row count, for the time's growth with the rows.
std::map<std::int64_t, double> inViewSeconds;
std::map<std::int64_t, double> hiddenSeconds;
std::map<std::int64_t, double> hiddenLongestGapMs;

// Rows as the first argument; the second 0: the list hidden, 1: in view (measured after
// the hidden one of the same size). The gap target is under 50 ms in view, the time linear
// in the rows (`time_growth` against the smallest import in view: 1 when linear).
void BM_ImportGaps(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const bool listInView = state.range(1) == 1;
  const BuyerFile file = MakeBuyerFile("gaps-" + std::to_string(rows) + ".txt", static_cast<std::size_t>(rows), 0);
  double seconds = 0, longestMs = 0, longestCpuMs = 0;
  int over50 = 0, over100 = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WindowImport window(file.path, listInView);
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    {
      GapWatch gaps;
      window.import->trigger();
      window.Settle();
      longestMs = gaps.LongestMs();
      longestCpuMs = gaps.LongestCpuMs();
      over50 = gaps.Over(50);
      over100 = gaps.Over(100);
    }
    state.PauseTiming();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (window.app->Controls().buyerList.RowCount() != rows) state.SkipWithError("rows missing");
    window.app.reset();
    state.ResumeTiming();
  }
  state.counters["longest_gap_ms"] = longestMs;
  state.counters["longest_gap_cpu_ms"] = longestCpuMs;
  state.counters["gaps_over_50ms"] = over50;
  state.counters["gaps_over_100ms"] = over100;
  state.counters["seconds"] = seconds;
  if (!listInView) {
    hiddenSeconds[rows] = seconds;
    hiddenLongestGapMs[rows] = longestMs;
    return;
  }
  inViewSeconds[rows] = seconds;
  if (hiddenSeconds.count(rows) != 0) {
    state.counters["hidden_longest_gap_ms"] = hiddenLongestGapMs[rows];
    state.counters["vs_list_hidden"] = seconds / hiddenSeconds[rows];
  }
  const auto& [smallestRows, smallestSeconds] = *inViewSeconds.begin();
  state.counters["time_growth"] =
      (seconds / static_cast<double>(rows)) / (smallestSeconds / static_cast<double>(smallestRows));
}

// The floor under the import: the same rows written straight into a list control.
void BM_FillListControlOnly(benchmark::State& state) {
  const BuyerFile file = MakeBuyerFile("million.txt", 1000000, 0);
  for (auto _ : state) {
    ListControl list;
    bench::FillListFromFile(list, file.path);
    benchmark::DoNotOptimize(list.RowCount());
  }
}

BENCHMARK(BM_ReadFileIntoMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LineReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillListControlOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ImportMillionRows)->ArgName("list_in_view")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ImportGaps)
    ->ArgNames({"rows", "list_in_view"})
    // Up to the import's row limit: a longer file stops there with a box.
    ->ArgsProduct({{250000, 500000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_ImportLongLine)->ArgName("line_MiB")->Arg(1)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace marlowen

int main(int argc, char** argv) {
  return marlowen::bench::OffscreenBenchmarkMain(argc, argv);
}
