// What the journal costs the seller, each figure beside a baseline timed in the same run:
// - "导出结果" of a million rows, CSV and XLSX, beside reading the same rows out of the list
//   and writing their bytes unconverted and unquoted, and the XLSX beside a plain
//   libxlsxwriter program writing the same cells, converted beforehand;
// - importing a million rows into the list with the journal watching, beside the same
//   import without it, bare and from a file as the import command reads it (the window's
//   side of the cost, and the time until all is on disk);
// - a run of 100 buyers at the product's own pauses against the stand-in, with the journal
//   beside the same run without it;
// - "删除选中行" of 100,000 rows of a recorded million, beside appending as many rows;
// - the first start after the upgrade: a year of lists brought up to date, beside a plain
//   copy of the same rows.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <optional>
#include <string>

#include "crm/run_pauses.h"
#include "crm/endpoints.h"
#include "journal/journal.h"
#include "journal/list_recorder.h"
#include "journal/journal_store.h"
#include "platform/controls.h"
#include "sheets/export.h"
#include "sheets/export_cells.h"
#include "sheets/export_workbook_check.h"
#include "support/child_stand_in.h"
#include "support/list_fill.h"
#include "support/paired_timing.h"
#include "support/list_recording.h"
#include "support/recorded_lists.h"
#include "support/run_of_hundred.h"
#include "support/timing_desktop.h"
#include "text/code_page.h"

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
    ListRecorder recorder(journal, list);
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

// The export's cells, converted once, as a plain program would hold them to write a
// workbook: each cell's UTF-8 text ended by a zero byte, six a row, the row number's as a
// number.
struct ConvertedCells {
  std::string texts;
  std::vector<std::uint32_t> starts;  // six a row
  std::vector<double> numbers;        // NaN: the number cell is text
};

const ConvertedCells& Converted() {
  static const ConvertedCells converted = [] {
    ConvertedCells cells;
    FinishedList& finished = Finished();
    const ExportRowSource rows = RowsOfList(finished.list, &finished.journal, finished.list.RowCount());
    ExportCells convert;
    JournalRow row;
    while (rows(row)) {
      const auto& texts = convert.Convert(row);
      char* end = nullptr;
      const double number = std::strtod(texts[ExportCells::kNumber].c_str(), &end);
      cells.numbers.push_back(!texts[0].empty() && *end == '\0' ? number : std::nan(""));
      for (const std::string& text : texts) {
        cells.starts.push_back(static_cast<std::uint32_t>(cells.texts.size()));
        cells.texts += text;
        cells.texts += '\0';
      }
    }
    return cells;
  }();
  return converted;
}

// A plain libxlsxwriter program writing the same cells: constant memory, no formats.
double PlainXlsx(const ConvertedCells& cells, const std::string& path) {
  const auto begin = Clock::now();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_TRUE;
  lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
  if (workbook == nullptr) return -1;
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  for (int i = 0; i < ExportCells::kColumns; ++i) {
    worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(i), ExportCells::kHeadings[static_cast<std::size_t>(i)], nullptr);
  }
  for (std::size_t r = 0; r < cells.numbers.size(); ++r) {
    const auto at = static_cast<lxw_row_t>(r + 1);
    for (int i = 0; i < ExportCells::kColumns; ++i) {
      const char* text = cells.texts.c_str() + cells.starts[r * ExportCells::kColumns + static_cast<std::size_t>(i)];
      if (i == ExportCells::kNumber && !std::isnan(cells.numbers[r])) {
        worksheet_write_number(sheet, at, 0, cells.numbers[r], nullptr);
      } else if (*text != '\0') {
        worksheet_write_string(sheet, at, static_cast<lxw_col_t>(i), text, nullptr);
      }
    }
  }
  if (workbook_close(workbook) != LXW_NO_ERROR) return -1;
  return Seconds(begin, Clock::now());
}

void ExportMillion(benchmark::State& state, bool xlsx) {
  FinishedList& finished = Finished();
  const std::string path = Folder() + (xlsx ? "/out.xlsx" : "/out.csv");
  if (xlsx) Converted();
  for (auto _ : state) {
    const double baseline = RawDump(finished.list, Folder() + "/raw.txt");
    if (xlsx) {
      const double plain = PlainXlsx(Converted(), Folder() + "/plain.xlsx");
      if (plain < 0) return state.SkipWithError("the plain writer failed");
      state.counters["plain_writer_seconds"] = plain;
      state.counters["plain_megabytes"] = static_cast<double>(std::filesystem::file_size(Folder() + "/plain.xlsx")) / 1e6;
    }
    const auto begin = Clock::now();
    const Result<> exported = ExportResults(path, RowsOfList(finished.list, &finished.journal, finished.list.RowCount()));
    const double seconds = Seconds(begin, Clock::now());
    if (!exported) state.SkipWithError(exported.error().c_str());
    state.SetIterationTime(seconds);
    state.counters["seconds"] = seconds;
    state.counters["raw_dump_seconds"] = baseline;
    state.counters["vs_raw_dump"] = seconds / baseline;
    state.counters["megabytes"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    if (xlsx) {
      state.counters["vs_plain_writer"] = seconds / state.counters["plain_writer_seconds"];
      // The read-back check the export ends with, timed again on its own: its share of
      // `seconds` beside the plain writer, which has none.
      const auto checked = Clock::now();
      if (!WorkbookDefect(path).empty()) state.SkipWithError("the exported workbook does not read back");
      state.counters["read_back_check_seconds"] = Seconds(checked, Clock::now());
    }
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
    ListRecorder recorder(journal, list);
    const auto begin = Clock::now();
    recorder.BeginImport(FileNamed("buyers.txt"), "seller");
    import(list);
    recorder.EndImport();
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

// "删除选中行" of 100,000 rows of a recorded million, every other row of the first 200,000
// (each its own range: the worst the record's bookkeeping meets), beside appending the
// same number of rows to a list, the least the window spent on them once. What the window
// thread waits for is the list's step and the journal's hand-over; the record's own work
// follows on its writer, timed until it is on disk.
void DeleteHundredThousandRows(benchmark::State& state) {
  constexpr int kDeleted = 100000;
  std::vector<RowRange> ranges;
  for (int i = 0; i < kDeleted; ++i) ranges.push_back({2 * i, 2 * i});
  double onDisk = 0;
  const auto means = bench::TimeBesideBaseline(
      state,
      [&] {
        std::filesystem::remove_all(Folder() + "/delete");
        ListControl list;
        Journal journal(Folder() + "/delete/journal.sqlite3");
        ListRecorder recorder(journal, list);
        recorder.BeginImport(FileNamed("buyers.txt"), "seller");
        ImportRows(list, kMillion);
        recorder.EndImport();
        journal.Flush();
        const auto begin = Clock::now();
        list.DeleteRows(ranges);
        const double window = Seconds(begin, Clock::now());
        journal.Flush();
        onDisk = Seconds(begin, Clock::now());
        return list.RowCount() == kMillion - kDeleted ? window : -1.0;
      },
      [&] {
        ListControl list;
        const auto begin = Clock::now();
        ImportRows(list, kDeleted);
        return Seconds(begin, Clock::now());
      },
      "the rows were not taken out");
  if (!means) return;
  state.counters["window_seconds"] = means->product;
  state.counters["append_same_rows_seconds"] = means->baseline;
  state.counters["vs_append"] = means->product / means->baseline;
  state.counters["until_on_disk_seconds"] = onDisk;
}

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
  std::optional<ListRecorder> recorder;
  if (withJournal) {
    journal = std::make_unique<Journal>(Folder() + "/run/journal.sqlite3");
    recorder.emplace(*journal, controls.buyerList);
    recorder->BeginImport(FileNamed("buyers.txt"), "seller");
  }
  for (int i = 0; i < kRunRows; ++i) {
    controls.buyerList.AppendImportedRow({std::to_string(i + 1), Utf8ToLocal("买家" + std::to_string(i)), ""});
  }
  if (journal) recorder->EndImport();
  run.RunToEnd();
  if (journal) {
    // Every row the run finished is in the record, as the list shows it.
    recorder.reset();
    journal.reset();
    Journal reopened(Folder() + "/run/journal.sqlite3");
    if (reopened.LastUnfinishedList()) state.SkipWithError("a finished row is missing from the record");
  }
  if (controls.progressBar.Position() != kRunRows) state.SkipWithError("not every buyer was added");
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

// A year of lists (90 of 10,000 rows, every row done) as the version before the known
// buyers' table kept it, made once; each iteration works on a copy of its own.
const std::string& YearOfOldLists() {
  static const std::string home = [] {
    const std::string folder = Folder() + "/year-of-old-lists";
    std::filesystem::create_directories(folder);
    return testing::WriteDoneListsOfVersion5(folder, 90, 10000) ? folder + "/marlowen/journal.sqlite3" : "";
  }();
  return home;
}

std::string CopyOfYear(const char* name) {
  const std::string copy = Folder() + "/" + name + ".sqlite3";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(copy + suffix);
  std::filesystem::copy_file(YearOfOldLists(), copy);
  return copy;
}

double SizeMiB(const std::string& path) { return static_cast<double>(std::filesystem::file_size(path)) / (1 << 20); }

std::int64_t Number(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  std::int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
    value = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return value;
}

// The first start after the upgrade: bringing the year of lists up to date, until the store
// is closed (its WAL written back), beside a plain copy of the same rows into a table of
// their own in the same file, under the same settings (WAL, synchronous=FULL) and until
// closed. `vs_plain_copy`: the target is at most 2. The sizes: the file before, after, and
// after a VACUUM INTO of the result (`compact_MiB`, what the new form needs at the least);
// `free_pages`: pages the update left unused.
void MigrateYearOfLists(benchmark::State& state) {
  if (YearOfOldLists().empty()) return state.SkipWithError("could not write the old record");
  std::string migrated;
  const auto means = bench::TimeBesideBaseline(
      state,
      [&] {
        migrated = CopyOfYear("migrated");
        const auto began = Clock::now();
        {
          JournalStore store;
          if (!store.Open(migrated, Journal::kKeepFinishedDays) || !store.Finish()) return -1.0;
        }
        return Seconds(began, Clock::now());
      },
      [&] {
        const std::string copied = CopyOfYear("copied");
        const auto began = Clock::now();
        sqlite3* db = nullptr;
        const bool ok = sqlite3_open(copied.c_str(), &db) == SQLITE_OK &&
                        sqlite3_exec(db,
                                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                                     "BEGIN IMMEDIATE; CREATE TABLE copied AS SELECT * FROM rows; COMMIT;",
                                     nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok ? Seconds(began, Clock::now()) : -1.0;
      },
      "the record could not be brought up to date or copied");
  if (!means) return;
  const std::string compact = Folder() + "/compact.sqlite3";
  std::filesystem::remove(compact);
  sqlite3* db = nullptr;
  sqlite3_open(migrated.c_str(), &db);
  const std::int64_t freePages = Number(db, "PRAGMA freelist_count");
  sqlite3_exec(db, ("VACUUM INTO '" + compact + "'").c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  state.counters["seconds"] = means->product;
  state.counters["plain_copy_seconds"] = means->baseline;
  state.counters["vs_plain_copy"] = means->product / means->baseline;
  state.counters["before_MiB"] = SizeMiB(YearOfOldLists());
  state.counters["after_MiB"] = SizeMiB(migrated);
  state.counters["compact_MiB"] = std::filesystem::exists(compact) ? SizeMiB(compact) : 0;
  state.counters["free_pages"] = static_cast<double>(freePages);
}

BENCHMARK(ExportCsvMillion)->Iterations(3)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(ExportXlsxMillion)->Iterations(3)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(ImportMillionRows)->Iterations(5)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(ImportMillionLineFile)->Iterations(5)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(RunWithAndWithoutJournal)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(DeleteHundredThousandRows)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(MigrateYearOfLists)->Iterations(3)->Unit(benchmark::kSecond)->UseManualTime();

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
