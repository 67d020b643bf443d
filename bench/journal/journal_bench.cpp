// What the journal costs the seller, each figure beside a baseline timed in the same run:
// - "导出结果" of a million rows, CSV and XLSX, beside reading the same rows out of the list
//   and writing their bytes unconverted and unquoted;
// - importing a million rows into the list with the journal watching, beside the same
//   import without it, bare and from a file as the import command reads it (the window's
//   side of the cost, and the time until all is on disk);
// - a run of 100 buyers at the product's own pauses against the stand-in, with the journal
//   beside the same run without it.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "crm/crm.h"
#include "crm/endpoints.h"
#include "journal/export.h"
#include "journal/journal.h"
#include "platform/controls.h"
#include "support/child_stand_in.h"
#include "support/list_fill.h"
#include "support/run_of_hundred.h"
#include "support/timing_desktop.h"
#include "text/text.h"

namespace marlowen {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

std::string& Folder() {
  static std::string folder = [] {
    char pattern[] = "/tmp/journal-bench-XXXXXX";
    return std::string(mkdtemp(pattern) != nullptr ? pattern : "/tmp");
  }();
  return folder;
}

constexpr int kMillion = 1000000;

// IDs as sellers' files hold them: mostly ASCII, one in four Chinese (GBK).
std::string BuyerId(int i) {
  std::string id = i % 4 == 0 ? "\xD5\xC5\xC8\xFD" : "tb_buyer_";
  id += std::to_string(i);
  return id;
}

// What ImportBuyerList does per line, without the file and the message pump.
void ImportRows(ListControl& list, int rows) {
  for (int i = 0; i < rows; ++i) list.AppendImportedRow({std::to_string(i + 1), BuyerId(i), ""});
}

const std::string kAdded = "\xCC\xED\xBC\xD3\xB3\xC9\xB9\xA6";
const std::string kTagged = "\xB1\xEA\xC7\xA9\xB3\xC9\xB9\xA6";
const std::string kTagFailed = "\xB1\xEA\xC7\xA9\xCA\xA7\xB0\xDC";

// A finished million-row list, its statuses recorded by a journal that has no database.
struct FinishedList {
  ListControl list;
  Journal journal{Folder() + "/not-a-folder/journal.sqlite3"};
  FinishedList() {
    std::FILE* blocker = std::fopen((Folder() + "/not-a-folder").c_str(), "w");
    if (blocker != nullptr) std::fclose(blocker);
    ImportRows(list, kMillion);
    journal.Watch(list);
    const TagChoice tag{"VIP\xBB\xE1\xD4\xB1", "1002"};
    for (int row = 0; row < kMillion; ++row) {
      list.WriteOutcome({1, row, RowStep::kMemberUpdate, kAdded, {}, ""});
      list.WriteOutcome({1, row, RowStep::kMemberGroup, row % 10 == 0 ? kTagFailed : kTagged, tag, ""});
    }
  }
};

FinishedList& Finished() {
  static FinishedList finished;
  return finished;
}

// The least an export can do: read every cell and write the bytes as they are.
double RawDump(const ListControl& list, const std::string& path) {
  const auto begin = Clock::now();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::string out;
  const int rows = list.RowCount();
  for (int row = 0; row < rows; ++row) {
    for (int cell = 0; cell < ListControl::kCellCount; ++cell) {
      out += list.CellText(row, cell);
      out += ',';
    }
    out += '\n';
    if (out.size() >= (1u << 20)) {
      std::fwrite(out.data(), 1, out.size(), file);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), file);
  std::fclose(file);
  return Seconds(begin, Clock::now());
}

void ExportMillion(benchmark::State& state, bool xlsx) {
  FinishedList& finished = Finished();
  const std::string path = Folder() + (xlsx ? "/out.xlsx" : "/out.csv");
  for (auto _ : state) {
    const double baseline = RawDump(finished.list, Folder() + "/raw.txt");
    const auto begin = Clock::now();
    const Result<> exported = ExportResults(path, RowsOfList(finished.list, &finished.journal, finished.list.RowCount()));
    const double seconds = Seconds(begin, Clock::now());
    if (!exported) state.SkipWithError(exported.error().c_str());
    state.SetIterationTime(seconds);
    state.counters["seconds"] = seconds;
    state.counters["raw_dump_seconds"] = baseline;
    state.counters["vs_raw_dump"] = seconds / baseline;
    state.counters["megabytes"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  }
}

void ExportCsvMillion(benchmark::State& state) { ExportMillion(state, false); }
void ExportXlsxMillion(benchmark::State& state) { ExportMillion(state, true); }

// A buyer file of a million lines, as sellers' tools write them.
const std::string& MillionLineFile() {
  static const std::string path = [] {
    const std::string file = Folder() + "/million.txt";
    std::string text;
    for (int i = 0; i < kMillion; ++i) text += BuyerId(i) + "\r\n";
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out != nullptr) {
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
    return file;
  }();
  return path;
}

// Each iteration imports without the journal and with it, one after the other; the
// figures are the best of each, the least disturbed by other work on the machine.
void ImportMillion(benchmark::State& state, bool fromFile) {
  const std::string& file = MillionLineFile();
  const auto import = [&](ListControl& list) {
    if (fromFile) {
      bench::FillListFromFile(list, file);
    } else {
      ImportRows(list, kMillion);
    }
  };
  double bestWithout = 1e9, bestWith = 1e9, bestCommitted = 1e9;
  for (auto _ : state) {
    {
      ListControl list;
      const auto begin = Clock::now();
      import(list);
      bestWithout = std::min(bestWithout, Seconds(begin, Clock::now()));
    }
    std::filesystem::remove_all(Folder() + "/import");
    ListControl list;
    Journal journal(Folder() + "/import/journal.sqlite3");
    if (!journal.Ok()) state.SkipWithError(journal.FailureReason().c_str());
    journal.Watch(list);
    const auto begin = Clock::now();
    journal.BeginList("buyers.txt", "seller", 0);
    import(list);
    journal.FinishImport();
    const auto imported = Clock::now();
    journal.Flush();
    const auto committed = Clock::now();
    if (list.RowCount() != kMillion) state.SkipWithError("rows missing");
    bestWith = std::min(bestWith, Seconds(begin, imported));
    bestCommitted = std::min(bestCommitted, Seconds(begin, committed));
    state.SetIterationTime(Seconds(begin, imported));
  }
  state.counters["without_seconds"] = bestWithout;
  state.counters["with_seconds"] = bestWith;
  state.counters["vs_without"] = bestWith / bestWithout;
  state.counters["until_committed_seconds"] = bestCommitted;
}

void ImportMillionRows(benchmark::State& state) { ImportMillion(state, false); }
void ImportMillionLineFile(benchmark::State& state) { ImportMillion(state, true); }

int standInPort = 0;
using bench::kRunRows;

// Seconds from "成功获取权限" to "处理完毕" of a run of 100 buyers, with or without a journal
// fed by the list; the statuses written are checked against the journal's record.
double RunOfHundred(benchmark::State& state, bool withJournal) {
  const std::string host = "127.0.0.1:" + std::to_string(standInPort);
  bench::HeadlessRun run(host);
  MainWindowControls& controls = run.controls;
  std::filesystem::remove_all(Folder() + "/run");
  std::unique_ptr<Journal> journal;
  if (withJournal) {
    journal = std::make_unique<Journal>(Folder() + "/run/journal.sqlite3");
    journal->Watch(controls.超级列表框1);
    journal->BeginList("buyers.txt", "seller", 0);
  }
  for (int i = 0; i < kRunRows; ++i) {
    controls.超级列表框1.AppendImportedRow({std::to_string(i + 1), Utf8ToLocal("买家" + std::to_string(i)), ""});
  }
  if (journal) journal->FinishImport();
  run.RunToEnd();
  if (journal) {
    // Every row the run finished is in the record, as the list shows it.
    journal.reset();
    Journal reopened(Folder() + "/run/journal.sqlite3");
    if (reopened.LastUnfinishedList()) state.SkipWithError("a finished row is missing from the record");
  }
  if (controls.进度条1.Position() != kRunRows) state.SkipWithError("not every buyer was added");
  return run.desktop.RunSeconds();
}

void RunWithAndWithoutJournal(benchmark::State& state) {
  if (standInPort == 0) {
    state.SkipWithError("the stand-in did not start");
    return;
  }
  for (auto _ : state) {
    const double without = RunOfHundred(state, false);
    const double with = RunOfHundred(state, true);
    const double bound = bench::PacingBoundSeconds(RunPauses{});
    state.SetIterationTime(with);
    state.counters["without_seconds"] = without;
    state.counters["with_seconds"] = with;
    state.counters["vs_without"] = with / without;
    state.counters["bound_ratio"] = with / bound;
  }
}

BENCHMARK(ExportCsvMillion)->Iterations(3)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(ExportXlsxMillion)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(ImportMillionRows)->Iterations(5)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(ImportMillionLineFile)->Iterations(5)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(RunWithAndWithoutJournal)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

}  // namespace
}  // namespace marlowen

int main(int argc, char** argv) {
  // The stand-in is forked before any thread exists.
  marlowen::standInPort = marlowen::bench::StartChildStandIn({});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(marlowen::Folder());
  return 0;
}
