#pragma once

// The main() of a benchmark that drives the real window against a stand-in of its own.

#include <benchmark/benchmark.h>

#include "support/buyer_file.h"
#include "support/child_stand_in.h"
#include "support/offscreen_window.h"

namespace marlowen::bench {

// Starts the stand-in (its port into `standInPort`) before any thread exists, then the
// benchmarks in the offscreen application.
inline int WindowBenchmarkMain(int argc, char** argv, int& standInPort) {
  standin::MarketplaceOptions options;
  options.notice.popup = false;
  standInPort = StartChildStandIn(options);
  return OffscreenBenchmarkMain(argc, argv);
}

}  // namespace marlowen::bench
