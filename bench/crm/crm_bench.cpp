// A run of 100 buyers at the product's own pauses against the stand-in, beside the pacing
// the dispatcher allows: one worker start per 0.4 s pass. The stand-in runs in a child
// process so that the CPU figure is the run's own.

#include <benchmark/benchmark.h>

#include <string>

#include "crm/run_pauses.h"
#include "support/child_stand_in.h"
#include "support/run_of_hundred.h"
#include "support/timing_desktop.h"
#include "text/code_page.h"

namespace marlowen {
namespace {

using bench::kRunRows;

int fastPort = 0;
int slowPort = 0;
double baselineSeconds = 0;

void PacingBaseline(benchmark::State& state) {
  for (auto _ : state) baselineSeconds = bench::PacingSeconds(RunPauses{});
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
    bench::HeadlessRun run(host);
    ListControl& list = run.controls.buyerList;
    for (int i = 0; i < kRunRows; ++i) {
      const int row = list.AppendRow();
      list.SetCellText(row, 1, Utf8ToLocal("买家" + std::to_string(i)));
    }
    run.RunToEnd();

    const bench::TimingDesktop& desktop = run.desktop;
    const double seconds = desktop.RunSeconds();
    const double bound = bench::PacingBoundSeconds(run.context.pauses);
    state.counters["seconds"] = seconds;
    state.counters["bound_ratio"] = seconds / bound;
    if (baselineSeconds > 0) state.counters["baseline_ratio"] = seconds / baselineSeconds;
    state.counters["cpu_percent"] = 100.0 * (desktop.cpuAtEnd - desktop.cpuAtStart) / seconds;
    state.counters["added"] = run.controls.progressBar.Position();
  }
}

BENCHMARK(PacingBaseline)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// Argument: the stand-in's latency per answer in milliseconds.
BENCHMARK(RunOfHundred)->Arg(0)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace marlowen

int main(int argc, char** argv) {
  // The stand-ins are forked before any thread exists.
  marlowen::standin::MarketplaceOptions fast, slow;
  slow.latencyMs = 200;
  marlowen::fastPort = marlowen::bench::StartChildStandIn(fast);
  marlowen::slowPort = marlowen::bench::StartChildStandIn(slow);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
