// Start-up of the demo flavour against the stand-in, each figure beside its floor measured
// in the same run, the two programs started alternately:
//   SecondCopyBox  a second copy's time from exec to its "程序已经运行" box (`second_copy_ms`),
//                  beside a program that only shows such a box (`floor_ms`); the target
//                  is 0.3 s (`vs_target`, at most 1)
//   FirstWindow    exec to the main window shown (`window_ms`), beside a program that only
//                  shows a QWebEngineView of the same login page (`minimal_ms`;
//                  `time_ratio`, at most 1.3)
//   IdlePss        proportional set size of all the program's processes once idle
//                  (`pss_MiB`), beside the same minimal program's (`minimal_pss_MiB`;
//                  `pss_ratio`, at most 1.2)
//   FirstWindowOnOldRecord  exec to the main window on a year of lists kept by the
//                  record's version before the known buyers' table (`window_ms`), beside
//                  the same on an empty record (`empty_record_ms`; `vs_empty_record`, near
//                  1: the update goes on behind the window), and exec to the record brought
//                  up to date (`record_updated_ms`)
//   CloseToGone/<lists>  the window closed as soon as it shows, on a run record of that
//                  many lists of a million rows: from the close request until the process
//                  has ended (`gone_ms`), beside the same on an empty record
//                  (`empty_record_ms`); the target is 300 ms whatever the record holds
//   CloseThenNextWindow  "导入旺旺" of a million buyers, the window closed as soon as the
//                  import ends and the program started again at once: exec to the new
//                  copy's window (`next_window_ms`), beside exec to the window on an empty
//                  record (`empty_record_ms`; `vs_empty_record`), and the close request to
//                  the closing copy's end (`closing_copy_gone_ms`)
// Runs on the X display in DISPLAY, or on an Xvfb of its own when there is none, and on the
// session bus in DBUS_SESSION_BUS_ADDRESS, or on a bus of its own when there is none.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "app/qt_backends/single_instance.h"
#include "app/single_instance_test_support.h"
#include "journal/journal_store.h"
#include "platform/settings.h"
#include "support/paired_timing.h"
#include "support/recorded_data_home.h"
#include "text/code_page.h"

namespace marlowen {
namespace {

using testing::StartedProgram;
using testing::XDisplay;

constexpr double kWindowSeconds = 60;
// After the window shows: the login page loads, then nothing happens.
constexpr auto kIdle = std::chrono::seconds(4);

// A private folder that goes with the object; made before, and so removed after, the
// programs that use it.
class ScratchFolder {
 public:
  ScratchFolder() {
    char folderTemplate[] = "/tmp/start-bench-XXXXXX";
    path_ = mkdtemp(folderTemplate);
  }
  ~ScratchFolder() {
    std::error_code ignored;  // a folder left behind is no reason to end the benchmark
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A private runtime folder per start, so no start meets an earlier one's mark.
using RuntimeFolder = ScratchFolder;

std::map<std::string, std::string> ProgramEnvironment(const RuntimeFolder& runtime) {
  return {{"XDG_RUNTIME_DIR", runtime.Path()},
          {"XDG_DATA_HOME", runtime.Path()},  // a fresh run record, not the user's
          {"QT_QPA_PLATFORM", "xcb"},
          {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
          {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}};
}

int PortOf(const std::string& host) { return std::stoi(host.substr(host.rfind(':') + 1)); }

bool Listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// An X display, a session bus and the stand-in on the demo's ports, for the whole run.
struct DemoEnvironment {
  ScratchFolder busFolder;
  std::unique_ptr<StartedProgram> xvfb;
  std::unique_ptr<StartedProgram> bus;
  std::unique_ptr<StartedProgram> standIn;
  std::string loginPage;
  std::string error;         // no display or no bus: nothing can run
  std::string standInError;  // only what shows the sign-in page needs the stand-in

  DemoEnvironment() {
    if (std::getenv("DISPLAY") == nullptr && !StartXvfb()) {
      error = "no X display and no Xvfb";
      return;
    }
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr && !StartSessionBus()) {
      error = "no session bus and no dbus-daemon";
      return;
    }
    const Settings demo = DemoSettings();
    const int port = PortOf(demo.crmHost), tlsPort = PortOf(demo.loginHost);
    if (Listening(port) || Listening(tlsPort)) {
      standInError = "the demo's ports are taken";
      return;
    }
    standIn = std::make_unique<StartedProgram>(
        MARKETPLACE_PROGRAM,
        std::vector<std::string>{"--port", std::to_string(port), "--tls-port", std::to_string(tlsPort)},
        std::map<std::string, std::string>{});
    for (int i = 0; i < 1000 && !(Listening(port) && Listening(tlsPort)); ++i) usleep(10000);
    if (!Listening(tlsPort)) standInError = "the stand-in did not start";
    loginPage = "https://" + demo.loginHost + "/member/login.jhtml";
  }

  bool StartXvfb() {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    xvfb = std::make_unique<StartedProgram>(
        "/usr/bin/Xvfb",
        // -noreset: between two programs the server may have no client, and a server that
        // resets then refuses the next benchmark's connection.
        std::vector<std::string>{"-displayfd", std::to_string(pipeEnds[1]), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp", "-noreset"},
        std::map<std::string, std::string>{});
    close(pipeEnds[1]);
    std::string display;
    for (char c; read(pipeEnds[0], &c, 1) == 1 && c != '\n';) display += c;
    close(pipeEnds[0]);
    if (display.empty()) return false;
    setenv("DISPLAY", (":" + display).c_str(), 1);
    return true;
  }

  // A program that finds no session bus has libdbus launch one for it, tied to the X
  // display rather than to the program: it outlives the program, writes into the program's
  // runtime folder while that is being removed, and stays after the benchmark. Every
  // program started here uses this one bus instead, which ends with the run.
  bool StartSessionBus() {
    const std::string socket = busFolder.Path() + "/bus";
    bus = std::make_unique<StartedProgram>(
        "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--address=unix:path=" + socket},
        std::map<std::string, std::string>{});
    struct stat info {};
    for (int i = 0; i < 500 && stat(socket.c_str(), &info) != 0; ++i) usleep(10000);
    if (!S_ISSOCK(info.st_mode)) return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    return true;
  }
};

DemoEnvironment& TheEnvironment() {
  static DemoEnvironment environment;
  return environment;
}

// Seconds from exec to a viewable window of the program whose title is (or, not `whole`,
// holds) `title`; -1 when none showed.
double TimeToWindow(XDisplay& x, StartedProgram& program, const std::string& title, bool whole) {
  const auto shown = x.WaitShown(program, title, kWindowSeconds, whole);
  return shown ? shown->count() : -1;
}

// The environment first: it may bring the display up.
bool Ready(benchmark::State& state, bool needsStandIn = true) {
  DemoEnvironment& environment = TheEnvironment();
  const std::string& error = !environment.error.empty() ? environment.error
                             : needsStandIn               ? environment.standInError
                                                          : environment.error;
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return false;
  }
  return true;
}

bool Ready(benchmark::State& state, XDisplay& x) {
  if (!x.Open()) {
    state.SkipWithError("cannot open the X display");
    return false;
  }
  return true;
}

void BM_SecondCopyBox(benchmark::State& state) {
  if (!Ready(state, false)) return;
  XDisplay x;
  if (!Ready(state, x)) return;
  double product = 0, floor = 0;
  for (auto _ : state) {
    RuntimeFolder runtime;
    // This process is the first copy.
    if (TakeInstanceMark(Utf8ToLocal("群发"), {runtime.Path()}) != InstanceMark::kTaken) {
      return state.SkipWithError("could not take the mark");
    }
    StartedProgram second(MARLOWEN_DEMO_PROGRAM, {}, ProgramEnvironment(runtime));
    const double t = TimeToWindow(x, second, "友情提醒", true);
    StartedProgram box(MINIMAL_START_PROGRAM, {"--box"}, ProgramEnvironment(runtime));
    const double f = TimeToWindow(x, box, "友情提醒", true);
    if (t < 0 || f < 0) return state.SkipWithError("a box did not show");
    product += t, floor += f;
    state.SetIterationTime(t);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["second_copy_ms"] = product / n * 1000;
  state.counters["floor_ms"] = floor / n * 1000;
  state.counters["vs_target"] = product / n / 0.3;
}

void BM_FirstWindow(benchmark::State& state) {
  if (!Ready(state)) return;
  XDisplay x;
  if (!Ready(state, x)) return;
  const auto means = bench::TimeBesideBaseline(
      state,
      [&] {
        RuntimeFolder runtime;
        StartedProgram program(MARLOWEN_DEMO_PROGRAM, {}, ProgramEnvironment(runtime));
        return TimeToWindow(x, program, "----", false);
      },
      [&] {
        RuntimeFolder runtime;
        StartedProgram floor(MINIMAL_START_PROGRAM, {TheEnvironment().loginPage}, ProgramEnvironment(runtime));
        return TimeToWindow(x, floor, "minimal----", true);
      },
      "a window did not show");
  if (!means) return;
  state.counters["window_ms"] = means->product * 1000;
  state.counters["minimal_ms"] = means->baseline * 1000;
  state.counters["time_ratio"] = means->product / means->baseline;
}

// PSS of the program and all its processes once it has been idle for a while after its
// window showed; 0 when the window never showed.
double IdlePssMiB(XDisplay& x, const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& title, bool whole) {
  RuntimeFolder runtime;
  StartedProgram program(path, arguments, ProgramEnvironment(runtime));
  if (TimeToWindow(x, program, title, whole) < 0) return 0;
  std::this_thread::sleep_for(kIdle);
  return static_cast<double>(testing::PssKiB(testing::ProcessTree(program.Pid()))) / 1024;
}

void BM_IdlePss(benchmark::State& state) {
  if (!Ready(state)) return;
  XDisplay x;
  if (!Ready(state, x)) return;
  double product = 0, minimal = 0;
  for (auto _ : state) {
    product += IdlePssMiB(x, MARLOWEN_DEMO_PROGRAM, {}, "----", false);
    minimal += IdlePssMiB(x, MINIMAL_START_PROGRAM, {TheEnvironment().loginPage}, "minimal----", true);
    state.SetIterationTime(1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pss_MiB"] = product / n;
  state.counters["minimal_pss_MiB"] = minimal / n;
  state.counters["pss_ratio"] = minimal > 0 ? product / minimal : 0;
}

// Seconds from the close request to the process's end; -1 when the window never showed or
// the program did not end.
double CloseToGoneSeconds(XDisplay& x, const std::string& data) {
  RuntimeFolder runtime;
  std::map<std::string, std::string> environment = ProgramEnvironment(runtime);
  environment["XDG_DATA_HOME"] = data;
  StartedProgram program(MARLOWEN_DEMO_PROGRAM, {}, environment);
  if (TimeToWindow(x, program, "----", false) < 0) return -1;
  const auto window = x.FindShown(program.Pid(), "----", false);
  if (!window) return -1;
  const auto closed = std::chrono::steady_clock::now();
  x.Close(*window);
  if (program.Wait(kWindowSeconds) < 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
}

void BM_CloseToGone(benchmark::State& state) {
  // Whatever answers on the demo's ports (or nothing) serves: only the window is waited for.
  if (!Ready(state, false)) return;
  XDisplay x;
  if (!Ready(state, x)) return;
  const std::string& record = bench::DataHomeWithLists(static_cast<int>(state.range(0)));
  const std::string& empty = bench::DataHomeWithLists(0);
  if (record.empty() || empty.empty()) return state.SkipWithError("could not write the run record");
  // A first start brings a record up to the program's version: not what is timed.
  if (CloseToGoneSeconds(x, record) < 0 || CloseToGoneSeconds(x, empty) < 0) {
    return state.SkipWithError("the program did not start or end");
  }
  const auto means = bench::TimeBesideBaseline(
      state, [&] { return CloseToGoneSeconds(x, record); }, [&] { return CloseToGoneSeconds(x, empty); },
      "the program did not start or end");
  if (!means) return;
  state.counters["gone_ms"] = means->product * 1000;
  state.counters["empty_record_ms"] = means->baseline * 1000;
  state.counters["vs_target"] = means->product / 0.3;
}

// A year of lists (90 of 10,000 rows, every row done) as the version before the known
// buyers' table kept them; made once, copied for each start.
const std::string& YearOfOldLists() {
  static ScratchFolder folder;
  static const std::string made =
      testing::WriteDoneListsOfVersion5(folder.Path(), 90, 10000) ? folder.Path() + "/marlowen/journal.sqlite3" : "";
  return made;
}

// The record's version as another program reads it; -1 when it cannot be read.
int RecordVersion(const std::string& path) {
  sqlite3* db = nullptr;
  int version = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* read = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &read, nullptr) == SQLITE_OK &&
        sqlite3_step(read) == SQLITE_ROW) {
      version = sqlite3_column_int(read, 0);
    }
    sqlite3_finalize(read);
  }
  sqlite3_close(db);
  return version;
}

// Seconds from exec to the main window on a data folder whose record is a copy of
// `record` (none when empty), and, when `updated` is given, on to the record's being at
// `version`; -1 when the window did not show or the record was not brought up to date.
double TimeToWindowOnRecord(XDisplay& x, const std::string& record, int version, double* updated) {
  RuntimeFolder runtime;
  if (!record.empty()) {
    std::filesystem::create_directories(runtime.Path() + "/marlowen");
    std::filesystem::copy_file(record, runtime.Path() + "/marlowen/journal.sqlite3");
  }
  const auto began = std::chrono::steady_clock::now();
  StartedProgram program(MARLOWEN_DEMO_PROGRAM, {}, ProgramEnvironment(runtime));
  const double window = TimeToWindow(x, program, "----", false);
  if (window < 0 || updated == nullptr) return window;
  const std::string path = runtime.Path() + "/marlowen/journal.sqlite3";
  while (RecordVersion(path) != version) {
    if (!program.Running() || std::chrono::steady_clock::now() - began > std::chrono::minutes(5)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *updated += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return window;
}

void BM_FirstWindowOnOldRecord(benchmark::State& state) {
  if (!Ready(state, false)) return;
  XDisplay x;
  if (!Ready(state, x)) return;
  if (YearOfOldLists().empty()) return state.SkipWithError("could not write the old record");
  double updated = 0;
  const auto means = bench::TimeBesideBaseline(
      state, [&] { return TimeToWindowOnRecord(x, YearOfOldLists(), JournalStore::kSchemaVersion, &updated); },
      [&] { return TimeToWindowOnRecord(x, "", 0, nullptr); }, "a window did not show or the record stayed old");
  if (!means) return;
  state.counters["window_ms"] = means->product * 1000;
  state.counters["empty_record_ms"] = means->baseline * 1000;
  state.counters["vs_empty_record"] = means->product / means->baseline;
  state.counters["record_updated_ms"] = updated / static_cast<double>(state.iterations()) * 1000;
}

// A buyer file of a million IDs, made once.
const std::string& MillionBuyers() {
  static ScratchFolder folder;
  static const std::string made = [] {
    const std::string path = folder.Path() + "/buyers.txt";
    std::ofstream file(path, std::ios::binary);
    for (int i = 0; i < 1000000; ++i) file << "nextbuyer" << i << "\r\n";
    return file.good() ? path : std::string();
  }();
  return made;
}

// Whether `path` holds the line "imported", waiting for it while `program` runs.
bool SaidImported(const StartedProgram& program, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (program.Running() && std::chrono::steady_clock::now() < deadline) {
    std::ifstream said(path);
    for (std::string line; std::getline(said, line);) {
      if (line == "imported") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Seconds from exec to the window of a copy started as soon as another closes that has just
// imported a million buyers; `gone` gains the seconds from the close to that copy's end.
// -1 when a window did not show or a copy did not end.
double NextWindowAfterImportSeconds(XDisplay& x, double& gone) {
  RuntimeFolder runtime;
  const std::map<std::string, std::string> environment = ProgramEnvironment(runtime);
  const std::string said = runtime.Path() + "/said";
  StartedProgram first(IMPORT_THEN_CLOSE_PROGRAM, {MillionBuyers()}, environment, said);
  if (!SaidImported(first, said)) return -1;
  const auto closed = std::chrono::steady_clock::now();
  kill(first.Pid(), SIGTERM);  // closes as the window's close button does
  StartedProgram next(MARLOWEN_DEMO_PROGRAM, {}, environment);
  // Both watched at once: the closing copy may end before or after the new window shows.
  std::optional<double> window, firstGone;
  const auto deadline = closed + std::chrono::duration<double>(kWindowSeconds);
  while ((!window || !firstGone) && std::chrono::steady_clock::now() < deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (!firstGone && !first.Running()) firstGone = std::chrono::duration<double>(now - closed).count();
    if (!window && x.FindShown(next.Pid(), "----", false)) {
      window = std::chrono::duration<double>(now - next.Started()).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!window || !firstGone) return -1;
  first.Wait(0);  // reaped above; only forgets the process
  gone += *firstGone;
  if (const auto shown = x.FindShown(next.Pid(), "----", false)) x.Close(*shown);
  if (next.Wait(kWindowSeconds) != 0) return -1;
  return *window;
}

void BM_CloseThenNextWindow(benchmark::State& state) {
  if (!Ready(state, false)) return;
  XDisplay x;
  if (!Ready(state, x)) return;
  if (MillionBuyers().empty()) return state.SkipWithError("could not write the buyer file");
  double gone = 0;
  const auto means = bench::TimeBesideBaseline(
      state, [&] { return NextWindowAfterImportSeconds(x, gone); },
      [&] { return TimeToWindowOnRecord(x, "", 0, nullptr); }, "a window did not show or a copy did not end");
  if (!means) return;
  state.counters["next_window_ms"] = means->product * 1000;
  state.counters["empty_record_ms"] = means->baseline * 1000;
  state.counters["vs_empty_record"] = means->product / means->baseline;
  state.counters["closing_copy_gone_ms"] = gone / static_cast<double>(state.iterations()) * 1000;
}

BENCHMARK(BM_SecondCopyBox)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FirstWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_IdlePss)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_FirstWindowOnOldRecord)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CloseThenNextWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CloseToGone)->ArgName("lists")->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace marlowen

BENCHMARK_MAIN();
