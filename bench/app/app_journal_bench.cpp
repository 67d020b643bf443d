// What the run's record costs the seller, through the real window (offscreen) with the
// journal wired as the program wires it, each beside the same work without it:
// - a run of 100 buyers at the product's pauses against the stand-in, also against the
//   pacing bound of one worker start per 0.4 s pass;
// - a million-row import through "导入旺旺": until the command is back (what the seller
//   waits for) and until the journal has all of it on disk;
// - the start-up line "上次名单剩N行未完成，可载入" on a record of 5 and 20 lists of a million
//   rows, beside the same start on an empty record.
// "Without" is the same program with the list's cell writes no longer fed to the journal.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <cstring>
#include <functional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/program/application.h"
#include "app/widgets/main_window.h"
#include "app/widgets/open_file_dialog.h"
#include "app/widgets/save_file_dialog.h"
#include "app/program/task_menu_controller.h"
#include "crm/run_commands.h"
#include "crm/run_pauses.h"
#include "support/window_bench_main.h"
#include "support/buyer_file.h"
#include "support/child_stand_in.h"
#include "support/offscreen_window.h"
#include "support/recorded_data_home.h"
#include "support/paired_timing.h"
#include "support/run_of_hundred.h"
#include "support/timing_desktop.h"
#include "text/code_page.h"

namespace marlowen {
namespace {

using Clock = std::chrono::steady_clock;

using bench::kRunRows;

using bench::BenchDir;

int standInPort = 0;
double pacingSeconds = 0;
double runWithoutSeconds = 0;
double importWithoutSeconds = 0;

// A fresh journal for every measurement, so none finds another's rows.
std::unique_ptr<Application> FreshProgram(const Settings& settings, const std::string& name) {
  const auto home = BenchDir() / name;
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.string()));
  return std::make_unique<Application>(settings);
}

void BM_PacingBound(benchmark::State& state) {
  for (auto _ : state) pacingSeconds = bench::PacingSeconds(RunPauses{});
  state.counters["seconds"] = pacingSeconds;
}

void BM_RunOfHundred(benchmark::State& state) {
  const bool journal = state.range(0) == 1;
  if (standInPort == 0) {
    state.SkipWithError("the stand-in did not start");
    return;
  }
  const std::string host = "127.0.0.1:" + std::to_string(standInPort);
  const Settings settings = bench::DemoSettingsAt(host);
  for (auto _ : state) {
    auto app = FreshProgram(settings, journal ? "run-with" : "run-without");
    MainWindowControls& controls = app->Controls();
    bench::TimingDesktop desktop;
    SetDesktop(&desktop);
    if (!journal) controls.buyerList.SetRowObserver(nullptr);
    bench::FillRunFields(controls);
    const std::string path = (BenchDir() / "hundred.txt").string();
    {
      std::ofstream file(path, std::ios::binary);
      for (int i = 0; i < kRunRows; ++i) file << Utf8ToLocal("买家" + std::to_string(i)) << "\r\n";
    }
    app->Window()->FileDialog().SetChooser([&] { return std::optional<QString>(QString::fromStdString(path)); });
    app->Window()->Menu()->actions().at(2)->trigger();  // "导入旺旺"
    bench::SignInAt(host);

    StartRun(app->Crm());
    while (!desktop.Done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    WaitForRunThreads(app->Crm(), 120000000);
    const double seconds = desktop.RunSeconds();
    const double bound = bench::PacingBoundSeconds(app->Crm().pauses);
    state.counters["seconds"] = seconds;
    state.counters["bound_ratio"] = seconds / bound;
    if (pacingSeconds > 0) state.counters["pacing_ratio"] = seconds / pacingSeconds;
    if (journal && runWithoutSeconds > 0) state.counters["vs_without"] = seconds / runWithoutSeconds;
    if (!journal) runWithoutSeconds = seconds;
    state.counters["added"] = controls.progressBar.Position();
    app.reset();
    SetDesktop(nullptr);
  }
}

void BM_ImportMillionRows(benchmark::State& state) {
  const bool journal = state.range(0) == 1;
  static const std::string path = bench::MakeBuyerFile("million.txt", 1000000, 0).path;
  for (auto _ : state) {
    state.PauseTiming();
    auto app = FreshProgram(DemoSettings(), journal ? "import-with" : "import-without");
    if (!journal) app->Controls().buyerList.SetRowObserver(nullptr);
    app->Window()->Show();
    app->Window()->FileDialog().SetChooser([&] { return std::optional<QString>(QString::fromStdString(path)); });
    QAction* import = app->Window()->Menu()->actions().at(2);
    QCoreApplication::processEvents();
    state.ResumeTiming();

    const auto begin = Clock::now();
    import->trigger();
    // What the seller waits for: the command is back and the list holds every row.
    const double returned = std::chrono::duration<double>(Clock::now() - begin).count();
    // The journal's writer catches up behind the window; this is when all of it is on disk.
    app->Tasks().Store().Flush();
    const double durable = std::chrono::duration<double>(Clock::now() - begin).count();

    state.PauseTiming();
    if (app->Controls().buyerList.RowCount() != 1000000) state.SkipWithError("rows missing");
    state.counters["seconds"] = returned;
    state.counters["durable_seconds"] = durable;
    if (journal && importWithoutSeconds > 0) {
      state.counters["vs_without"] = returned / importWithoutSeconds;
      state.counters["durable_vs_without"] = durable / importWithoutSeconds;
    }
    if (!journal) importWithoutSeconds = returned;
    app.reset();
    state.ResumeTiming();
  }
}

// The window thread's longest time without dispatching its events, beat by a 5 ms timer.
class WindowGaps {
 public:
  WindowGaps() {
    timer_.setInterval(5);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Beat(); });
    timer_.start();
  }
  double LongestMilliseconds() {
    Beat();
    return std::chrono::duration<double, std::milli>(longest_).count();
  }

 private:
  void Beat() {
    const auto now = Clock::now();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
  }
  QTimer timer_;
  Clock::time_point last_ = Clock::now();
  Clock::duration longest_{};
};

// Proportional and peak resident memory of this process, in MiB; the peak starts again
// at ResetPeak().
double ProcStatusMib(const char* field, const char* file = "/proc/self/status") {
  std::ifstream status(file);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  }
  return -1;
}
double PssMib() { return ProcStatusMib("Pss:", "/proc/self/smaps_rollup"); }
double PeakRssMib() { return ProcStatusMib("VmHWM:"); }
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void PumpUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// "载入上次名单" of a million-row list recorded by an import, then "导出结果" of it to a
// workbook, through the window: how long until the list is in view, the memory it adds
// beside what the import of the same file added, and the window thread's longest gap in
// each. The import is the baseline.
void BM_LoadAndExportMillionRows(benchmark::State& state) {
  static const std::string path = bench::MakeBuyerFile("million.txt", 1000000, 0).path;
  for (auto _ : state) {
    double importPeak = 0;
    double importPss = 0;
    double importSeconds = 0;
    {
      auto app = FreshProgram(DemoSettings(), "load");
      app->Window()->Show();
      app->Window()->FileDialog().SetChooser([&] { return std::optional<QString>(QString::fromStdString(path)); });
      QCoreApplication::processEvents();
      const double pssBefore = PssMib();
      ResetPeak();
      const double peakBefore = PeakRssMib();
      const auto begin = Clock::now();
      app->Window()->Menu()->actions().at(2)->trigger();
      importSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
      app->Tasks().Store().Flush();
      importPeak = PeakRssMib() - peakBefore;
      importPss = PssMib() - pssBefore;
    }
    auto app = std::make_unique<Application>(DemoSettings());  // the same data home
    app->Window()->Show();
    QCoreApplication::processEvents();
    PumpUntil([&] { return app->Tasks().StartupLookDone(); });
    const double pssBefore = PssMib();
    ResetPeak();
    const double peakBefore = PeakRssMib();
    WindowGaps loadGaps;
    const auto begin = Clock::now();
    QMenu* tasks = app->Window()->menuBar()->actions().at(1)->menu();
    tasks->actions().at(3)->trigger();  // "载入上次名单"
    PumpUntil([&] { return !app->Tasks().Busy(); });
    const double loadSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double loadGap = loadGaps.LongestMilliseconds();
    const double loadPeak = PeakRssMib() - peakBefore;
    const double loadPss = PssMib() - pssBefore;
    if (app->Controls().buyerList.RowCount() != 1000000) state.SkipWithError("rows missing after the load");

    const std::string workbook = (BenchDir() / "load" / "result.xlsx").string();
    app->Tasks().ExportDialog().SetChooser([&](bool& xlsx) {
      xlsx = true;
      return std::optional<QString>(QString::fromStdString(workbook));
    });
    bench::TimingDesktop desktop;  // answers the box that says the export is done
    SetDesktop(&desktop);
    WindowGaps exportGaps;
    const auto exportBegin = Clock::now();
    tasks->actions().at(4)->trigger();  // "导出结果"
    PumpUntil([&] { return !app->Tasks().Busy(); });
    const double exportSeconds = std::chrono::duration<double>(Clock::now() - exportBegin).count();
    const double exportGap = exportGaps.LongestMilliseconds();
    SetDesktop(nullptr);
    app.reset();

    state.counters["import_seconds"] = importSeconds;
    state.counters["load_seconds"] = loadSeconds;
    state.counters["load_longest_gap_ms"] = loadGap;
    state.counters["load_pss_added_mib"] = loadPss;
    state.counters["import_pss_added_mib"] = importPss;
    state.counters["load_peak_added_mib"] = loadPeak;
    state.counters["import_peak_added_mib"] = importPeak;
    state.counters["load_peak_vs_import"] = loadPeak / importPeak;
    state.counters["export_seconds"] = exportSeconds;
    state.counters["export_longest_gap_ms"] = exportGap;
  }
}

// Seconds from the program's making (its window and its record opened, as at start-up)
// until the start-up line shows, or with `line` false until its look at the record is
// done; -1 when neither came within a minute.
double StartupLineSeconds(const std::string& dataHome, bool line) {
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome));
  Settings settings = DemoSettings();
  settings.loginHost = "127.0.0.1:9";  // the sign-in page is not what is timed
  const std::string prefix = Utf8ToLocal("上次名单剩");
  const auto begin = Clock::now();
  auto app = std::make_unique<Application>(settings);
  app->Window()->Show();
  TextControl& status = app->Controls().statusLine;
  const auto deadline = begin + std::chrono::seconds(60);
  while (line ? status.Text().rfind(prefix, 0) != 0 : !app->Tasks().StartupLookDone()) {
    if (Clock::now() > deadline) return -1;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  app.reset();
  return seconds;
}

// The start-up line on a record of <lists> lists of a million rows (`line_ms`), beside the
// start on an empty record until its look is done (`empty_record_ms`); the line must not
// wait on the size of the record (`vs_empty_record`).
void BM_StartupLine(benchmark::State& state) {
  const std::string& record = bench::DataHomeWithLists(static_cast<int>(state.range(0)));
  const std::string& empty = bench::DataHomeWithLists(0);
  if (record.empty() || empty.empty()) return state.SkipWithError("could not write the run record");
  // A first start brings a record up to the program's version: not what is timed.
  if (StartupLineSeconds(record, true) < 0 || StartupLineSeconds(empty, false) < 0) {
    return state.SkipWithError("no start-up line");
  }
  const auto means = bench::TimeBesideBaseline(
      state, [&] { return StartupLineSeconds(record, true); }, [&] { return StartupLineSeconds(empty, false); },
      "no start-up line");
  if (!means) return;
  state.counters["line_ms"] = means->product * 1000;
  state.counters["empty_record_ms"] = means->baseline * 1000;
  state.counters["vs_empty_record"] = means->product / means->baseline;
}

BENCHMARK(BM_PacingBound)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// Argument: 0 without the journal, 1 with it; "without" runs first, the ratio needs it.
BENCHMARK(BM_RunOfHundred)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ImportMillionRows)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAndExportMillionRows)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_StartupLine)->ArgName("lists")->Arg(5)->Arg(20)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace marlowen

int main(int argc, char** argv) { return marlowen::bench::WindowBenchmarkMain(argc, argv, marlowen::standInPort); }
