// "历史名单…" on a year of lists: from the command until the dialog shows its first lines
// (`first_page_ms`, whose bound is 300), beside the same command on an empty record until
// its reading is done (`empty_record_ms`); `all_lists_s`: until every list is in. The
// record: 365 lists of 10,000 rows, one a day for two shops, each with rows added and
// tagged, failed, skipped and left to do, written at the program's own version; the
// program runs offscreen, as it is put together.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "app/program/application.h"
#include "app/program/list_history.h"
#include "app/program/task_menu_controller.h"
#include "app/widgets/main_window.h"
#include "journal/journal.h"
#include "support/buyer_file.h"
#include "support/offscreen_window.h"
#include "support/paired_timing.h"

namespace marlowen {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLists = 365;
constexpr int kRows = 10000;

// A data folder whose record holds a year of lists; empty when it could not be written.
std::string YearOfLists() {
  const std::string home = (bench::BenchDir() / "year").string();
  std::filesystem::create_directories(home + "/marlowen");
  const std::string path = home + "/marlowen/journal.sqlite3";
  { Journal made(path); }  // the program's own schema
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* list = nullptr;
  sqlite3_stmt* row = nullptr;
  // Of every ten rows: six added and tagged, one failed, one skipped, two left to do; no
  // list is finished, so the record keeps every one.
  ok = ok &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO lists VALUES(?1, CAST(?2 AS BLOB), ?3, CAST(?4 AS BLOB), 1)", -1, &list,
                          nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO rows(list_id, idx, number, wangwang, add_status, tag_status, tag_id, tag_name,"
                          " handled_at, tries, shop) WITH RECURSIVE s(value) AS (SELECT 0 UNION ALL SELECT value + 1 FROM s"
                          " WHERE value + 1 < ?4) SELECT ?1, value, CAST(value + 1 AS BLOB),"
                          " CAST('tb' || ?1 || '_' || value AS BLOB),"
                          " CASE value % 10 WHEN 6 THEN x'CCEDBCD3CAA7B0DC' WHEN 7 THEN x'D2D1CCF8B9FD' WHEN 8 THEN x''"
                          "  WHEN 9 THEN x'' ELSE x'CCEDBCD3B3C9B9A6' END,"
                          " CASE value % 10 WHEN 6 THEN x'B1EAC7A9CAA7B0DC' WHEN 7 THEN x'D2D1D4DAB1EAC7A9D6D0'"
                          "  WHEN 8 THEN x'' WHEN 9 THEN x'' ELSE x'B1EAC7A9B3C9B9A6' END,"
                          " CAST('1002' AS BLOB), x'564950BBE1D4B1', ?2, 1, CAST(?3 AS BLOB)"
                          " FROM s",
                          -1, &row, nullptr) == SQLITE_OK;
  if (!ok && db != nullptr) std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
  const std::int64_t now = std::time(nullptr);
  for (int l = 1; ok && l <= kLists; ++l) {
    const std::string fileName = "buyers-" + std::to_string(l) + ".txt";
    const std::string login = l % 2 == 0 ? "shop-two" : "shop-one";
    const std::int64_t importedAt = now - std::int64_t{kLists - l} * 86400;
    sqlite3_bind_int(list, 1, l);
    sqlite3_bind_text(list, 2, fileName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(list, 3, importedAt);
    sqlite3_bind_text(list, 4, login.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(row, 1, l);
    sqlite3_bind_int64(row, 2, importedAt);
    sqlite3_bind_text(row, 3, login.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(row, 4, kRows);
    ok = sqlite3_step(list) == SQLITE_DONE && sqlite3_reset(list) == SQLITE_OK && sqlite3_step(row) == SQLITE_DONE &&
         sqlite3_reset(row) == SQLITE_OK;
  }
  if (!ok && db != nullptr) std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
  sqlite3_finalize(list);
  sqlite3_finalize(row);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok ? home : "";
}

std::unique_ptr<Application> ProgramOn(const std::string& dataHome) {
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome));
  Settings settings = DemoSettings();
  settings.loginHost = "127.0.0.1:9";  // the sign-in page is not what is timed
  settings.defaultLoginName = "shop-one:kf1";
  auto app = std::make_unique<Application>(settings);
  app->Window()->Show();
  while (!app->Tasks().StartupLookDone()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return app;
}

struct Opening {
  double firstLines = -1;  // seconds until the dialog shows a line, or (`lines` false) is done
  double all = -1;         // seconds until every list is in
};

Opening OpenHistory(Application& app, bool lines) {
  ListHistory& history = app.Tasks().History();
  if (history.Dialog() != nullptr) history.Dialog()->close();
  QCoreApplication::processEvents();
  Opening opening;
  const auto begin = Clock::now();
  const auto deadline = begin + std::chrono::seconds(120);
  history.Open();
  while (!history.Complete()) {
    if (Clock::now() > deadline) return {};
    if (opening.firstLines < 0 && (lines ? history.Dialog()->Table()->model()->rowCount() > 0 : history.Complete())) {
      opening.firstLines = std::chrono::duration<double>(Clock::now() - begin).count();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  opening.all = std::chrono::duration<double>(Clock::now() - begin).count();
  if (opening.firstLines < 0) opening.firstLines = opening.all;
  return opening;
}

void BM_HistoryOnAYear(benchmark::State& state) {
  static const std::string year = YearOfLists();
  const std::string empty = (bench::BenchDir() / "empty").string();
  std::filesystem::create_directories(empty);
  if (year.empty()) return state.SkipWithError("could not write the year of lists");
  auto full = ProgramOn(year);
  double all = 0;
  const auto means = bench::TimeBesideBaseline(
      state,
      [&] {
        const Opening opening = OpenHistory(*full, true);
        all += opening.all;
        return opening.firstLines;
      },
      [&] {
        auto bare = ProgramOn(empty);
        return OpenHistory(*bare, false).firstLines;
      },
      "the history did not fill within two minutes");
  if (!means) return;
  state.counters["first_page_ms"] = means->product * 1000;
  state.counters["empty_record_ms"] = means->baseline * 1000;
  state.counters["vs_empty_record"] = means->product / means->baseline;
  state.counters["all_lists_s"] = all / static_cast<double>(state.iterations());
}

BENCHMARK(BM_HistoryOnAYear)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace marlowen

int main(int argc, char** argv) {
  return marlowen::bench::OffscreenBenchmarkMain(argc, argv);
}
