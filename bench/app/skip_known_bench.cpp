// "跳过已完成的买家" over a million-row list whose every buyer the record knows, through the
// real window (offscreen) with the journal wired as the program wires it: "开始添加" from
// "成功获取权限" to "处理完毕", and the longest the window thread was kept from its events
// meanwhile; then how long the next run's first outcome waits for its commit while the
// skip is still being saved, and how long the rest of the saving takes. The baseline is the
// same run with a look-up that costs nothing (every buyer known at once, from memory): the
// ratio is what asking the record adds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/program/application.h"
#include "app/widgets/main_window.h"
#include "app/widgets/open_file_dialog.h"
#include "app/program/task_menu_controller.h"
#include "crm/run_commands.h"
#include "journal/journal.h"
#include "journal/list_recorder.h"
#include "support/window_bench_main.h"
#include "support/buyer_file.h"
#include "support/child_stand_in.h"
#include "support/offscreen_window.h"
#include "support/run_of_hundred.h"
#include "support/timing_desktop.h"
#include "text/code_page.h"

namespace marlowen {
namespace {

using bench::BenchDir;

constexpr int kRows = 1000000;
int standInPort = 0;
double baselineSeconds = 0;

const bench::BuyerFile& Buyers() {
  static const bench::BuyerFile file = bench::MakeBuyerFile("million.txt", kRows, 0);
  return file;
}

// Yesterday's list of the same buyers, every one added and tagged under 1002 for "seller",
// in a record made once and copied for every measurement.
const std::filesystem::path& RecordTemplate() {
  static const std::filesystem::path folder = [] {
    const auto dir = BenchDir() / "template";
    const std::string path = (dir / "marlowen" / "journal.sqlite3").string();
    {
      ListControl list;
      Journal journal(path);
      ListRecorder recorder(journal, list);
      recorder.BeginImport([] { return std::string("yesterday.txt"); }, "seller");
      std::ifstream in(Buyers().path, std::ios::binary);
      std::string line;
      for (int row = 0; std::getline(in, line); ++row) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        list.AppendImportedRow({std::to_string(row + 1), line, ""});
      }
      recorder.EndImport();
      journal.Flush();
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "UPDATE rows SET add_status = x'CCEDBCD3B3C9B9A6', tag_status = x'B1EAC7A9B3C9B9A6',"
                 " tag_id = CAST('1002' AS BLOB), tag_name = CAST('VIP' AS BLOB), handled_at = 1, tries = 1;"
                 "INSERT OR IGNORE INTO known SELECT lists.login_name, rows.tag_id, rows.wangwang,"
                 " CAST(strftime('%s', 'now') AS INTEGER) FROM rows JOIN lists ON lists.id = rows.list_id",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return dir;
  }();
  return folder;
}

// Argument 0: the look-up from memory (baseline, runs first); 1: the record's.
void BM_SkipMillionKnown(benchmark::State& state) {
  const bool record = state.range(0) == 1;
  if (standInPort == 0) {
    state.SkipWithError("the stand-in did not start");
    return;
  }
  const std::string host = "127.0.0.1:" + std::to_string(standInPort);
  const Settings settings = bench::DemoSettingsAt(host);
  const std::filesystem::path& source = RecordTemplate();
  for (auto _ : state) {
    const auto home = BenchDir() / (record ? "home-record" : "home-memory");
    std::filesystem::remove_all(home);
    std::filesystem::copy(source, home, std::filesystem::copy_options::recursive);
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.string()));
    auto app = std::make_unique<Application>(settings);
    app->Window()->Show();
    MainWindowControls& controls = app->Controls();
    bench::FillRunFields(controls);
    app->Window()->FileDialog().SetChooser([] { return std::optional<QString>(QString::fromStdString(Buyers().path)); });
    app->Window()->Menu()->actions().at(2)->trigger();  // "导入旺旺"
    app->Tasks().Store().Flush();
    // The shop's run settings decide whether a run skips: on for both.
    app->Tasks().SetSkipKnownBuyers(true);
    if (!record) {
      app->Crm().knownDone = [](const std::string&, const std::string&, const std::vector<std::string>& ids) {
        return std::vector<bool>(ids.size(), true);
      };
    }
    bench::SignInAt(host);
    bench::TimingDesktop desktop;
    SetDesktop(&desktop);

    StartRun(app->Crm());  // returns once "成功获取权限" is answered and the dispatcher runs
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    probe.start(1);
    while (!desktop.Done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    probe.stop();
    WaitForRunThreads(app->Crm(), 60000000);
    const double seconds = desktop.RunSeconds();
    const auto ended = std::chrono::steady_clock::now();
    // The next run's first outcome, as a worker writes it while the skip is still being
    // saved: how long it waits for its commit.
    std::thread([&controls] {
      controls.buyerList.WriteOutcome({2, 0, RowStep::kMemberUpdate, Utf8ToLocal("添加失败"), {}, ""});
    }).join();
    const double outcomeWait = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
    app->Tasks().Store().Flush();
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();

    const ListControl& list = controls.buyerList;
    int skipped = 0;
    const std::string skippedText = Utf8ToLocal("已跳过");
    for (int row = 1; row < list.RowCount(); ++row) skipped += list.CellText(row, 2) == skippedText ? 1 : 0;
    if (skipped != kRows - 1) state.SkipWithError("not every row was skipped");
    state.counters["seconds"] = seconds;
    state.counters["window_longest_ms"] = static_cast<double>(longest) / 1e6;
    state.counters["recorded_after_seconds"] = recorded;
    state.counters["next_outcome_wait_ms"] = outcomeWait * 1e3;
    if (!record) baselineSeconds = seconds;
    if (record && baselineSeconds > 0) state.counters["vs_memory"] = seconds / baselineSeconds;
    app.reset();
    SetDesktop(nullptr);
  }
}

BENCHMARK(BM_SkipMillionKnown)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace marlowen

int main(int argc, char** argv) { return marlowen::bench::WindowBenchmarkMain(argc, argv, marlowen::standInPort); }
