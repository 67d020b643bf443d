// A run of 100 buyers at the product's own pauses against the stand-in, beside the pacing
// the dispatcher allows: one worker start per 0.4 s pass. The stand-in runs in a child
// process so that the CPU figure is the run's own.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "crm/crm.h"
#include "marketplace.h"
#include "platform/desktop.h"
#include "text/text.h"
#include "web/web.h"

namespace marlowen {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 100;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Answers every box with OK and notes when the run began and ended, with the CPU used.
class TimingDesktop final : public Desktop {
 public:
  int ShowMessageBox(WindowHandle, const std::string& localText, const std::string&, unsigned) override {
    const std::string text = LocalToUtf8(localText);
    std::lock_guard lock(mutex_);
    if (text == "成功获取权限") {
      started = Clock::now();
      cpuAtStart = CpuSeconds();
    } else if (text == "处理完毕") {
      ended = Clock::now();
      cpuAtEnd = CpuSeconds();
      done = true;
      changed_.notify_all();
    }
    return box::kButtonOk;
  }
  void WaitForEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done; });
  }
  void SetClipboardText(const std::string&) override {}
  ScreenSize PrimaryScreenSize() override { return {}; }
  std::vector<WindowHandle> TopLevelWindows() override { return {}; }
  std::string WindowClassName(WindowHandle) override { return {}; }
  std::string WindowTitle(WindowHandle) override { return {}; }
  bool IsWindowVisible(WindowHandle) override { return false; }
  void OpenAddress(const std::string&) override {}

  Clock::time_point started, ended;
  double cpuAtStart = 0, cpuAtEnd = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done = false;
};

// A stand-in in a child process; it ends when the parent does.
int StartStandIn(int latencyMs) {
  int toParent[2];
  int fromParent[2];
  if (pipe(toParent) != 0 || pipe(fromParent) != 0) return 0;
  if (fork() == 0) {
    close(toParent[0]);
    close(fromParent[1]);
    standin::MarketplaceOptions options;
    options.latencyMs = latencyMs;
    standin::MarketplaceServer server(options);
    int port = server.Start("127.0.0.1", 0) ? server.Port() : 0;
    (void)!write(toParent[1], &port, sizeof port);
    char byte;
    while (read(fromParent[0], &byte, 1) > 0) {
    }
    server.Stop();
    _exit(0);
  }
  close(toParent[1]);
  close(fromParent[0]);  // the write end stays open until this process ends
  int port = 0;
  if (read(toParent[0], &port, sizeof port) != sizeof port) return 0;
  return port;
}

int fastPort = 0;
int slowPort = 0;
double baselineSeconds = 0;

void PacingBaseline(benchmark::State& state) {
  RunPauses pauses;
  for (auto _ : state) {
    const auto begin = Clock::now();
    for (int pass = 0; pass < kRows; ++pass) PumpingDelay(pauses.dispatcherPass);
    baselineSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
  }
  state.counters["seconds"] = baselineSeconds;
}

void RunOfHundred(benchmark::State& state) {
  const int port = state.range(0) == 0 ? fastPort : slowPort;
  if (port == 0) {
    state.SkipWithError("the stand-in did not start");
    return;
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  for (auto _ : state) {
    TimingDesktop desktop;
    SetDesktop(&desktop);
    MainWindowControls controls;
    CrmContext context;
    context.settings.crmHost = context.settings.ecrmHost = context.settings.tradeCardHost = host;
    context.controls = &controls;
    controls.编辑框1.SetText("seller");
    controls.编辑框_线程.SetText("10");
    controls.组合框1.InsertItem(0, "VIP&*1002|");
    controls.组合框1.SetCurrentIndex(0);
    for (int i = 0; i < kRows; ++i) {
      const int row = controls.超级列表框1.AppendRow();
      controls.超级列表框1.SetCellText(row, 1, Utf8ToLocal("买家" + std::to_string(i)));
    }
    WebRequestOptions signIn;
    signIn.method = 1;
    signIn.postData = TextToBytes("loginName=seller&password=x");
    WebRequest("http://" + host + "/member/login.jhtml", signIn);

    StartRun(context);
    desktop.WaitForEnd();
    WaitForRunThreads(context, 120000000);
    SetDesktop(nullptr);

    const double seconds = std::chrono::duration<double>(desktop.ended - desktop.started).count();
    const double bound = kRows * static_cast<double>(context.pauses.dispatcherPass) / 1e6;
    state.counters["seconds"] = seconds;
    state.counters["bound_ratio"] = seconds / bound;
    if (baselineSeconds > 0) state.counters["baseline_ratio"] = seconds / baselineSeconds;
    state.counters["cpu_percent"] = 100.0 * (desktop.cpuAtEnd - desktop.cpuAtStart) / seconds;
    state.counters["added"] = controls.进度条1.Position();
  }
}

BENCHMARK(PacingBaseline)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// Argument: the stand-in's latency per answer in milliseconds.
BENCHMARK(RunOfHundred)->Arg(0)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace marlowen

int main(int argc, char** argv) {
  // The stand-ins are forked before any thread exists.
  marlowen::fastPort = marlowen::StartStandIn(0);
  marlowen::slowPort = marlowen::StartStandIn(200);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
