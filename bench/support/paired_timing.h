#pragma once

// A figure measured beside its baseline in the same iterations, so that a busy machine
// weighs on both alike.

#include <benchmark/benchmark.h>

#include <functional>
#include <optional>

namespace marlowen::bench {

struct PairedMeans {
  double product = 0;   // seconds
  double baseline = 0;  // seconds
};

// Each iteration measures the product, then its baseline (seconds; negative when a
// measurement failed), and is timed as the product. The means over the iterations, or
// nothing once a measurement failed: the benchmark then reports `failure`.
inline std::optional<PairedMeans> TimeBesideBaseline(benchmark::State& state, const std::function<double()>& product,
                                                     const std::function<double()>& baseline, const char* failure) {
  PairedMeans sum;
  for (auto _ : state) {
    const double t = product();
    const double b = baseline();
    if (t < 0 || b < 0) {
      state.SkipWithError(failure);
      return std::nullopt;
    }
    sum.product += t;
    sum.baseline += b;
    state.SetIterationTime(t);
  }
  const double n = static_cast<double>(state.iterations());
  return PairedMeans{sum.product / n, sum.baseline / n};
}

}  // namespace marlowen::bench
