#pragma once

// The main() of a benchmark that drives the real window against a stand-in of its own.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <filesystem>

#include "support/buyer_file.h"
#include "support/child_stand_in.h"
#include "support/offscreen_window.h"

namespace marlowen::bench {

// Starts the stand-in (its port into `standInPort`) before any thread exists, then the
// offscreen application, then the benchmarks; removes the benchmark's folder afterwards.
inline int WindowBenchmarkMain(int argc, char** argv, int& standInPort) {
  standin::MarketplaceOptions options;
  options.notice.popup = false;
  standInPort = StartChildStandIn(options);
  PrepareOffscreenWindow();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(BenchDir());
  return 0;
}

}  // namespace marlowen::bench
