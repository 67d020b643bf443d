// "获取标签" through the real window (offscreen) against a member list page padded to 20 MB,
// beside the same command against the stand-in's plain page: the longest time the window
// thread went without turning its event loop (a 1 ms timer's longest wait), which the seller
// sees as a window that hangs while the page is converted and searched. The target is the
// imports' 50 ms; the fault tests only check that the window keeps answering, never how fast.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "app/program/application.h"
#include "app/widgets/main_window.h"
#include "support/child_stand_in.h"
#include "support/offscreen_window.h"
#include "support/run_of_hundred.h"

namespace marlowen {
namespace {

constexpr std::size_t kBigPageBytes = 20u << 20;

int plainPort = 0;
int bigPort = 0;
double plainLongestMs = 0;

void BM_FetchTags(benchmark::State& state) {
  const bool big = state.range(0) == 1;
  const int port = big ? bigPort : plainPort;
  if (port == 0) return state.SkipWithError("the stand-in did not start");
  const std::string host = "127.0.0.1:" + std::to_string(port);
  bench::SignInAt(host);
  auto app = std::make_unique<Application>(bench::DemoSettingsAt(host));
  app->Window()->Show();
  QAction* fetch = nullptr;
  for (QAction* action : app->Window()->Menu()->actions()) {
    if (action->text() == QString::fromUtf8("获取标签")) fetch = action;
  }
  if (fetch == nullptr) return state.SkipWithError("no menu command 获取标签");

  double longestMs = 0;
  for (auto _ : state) {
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
    fetch->trigger();  // returns once the tags are in the box
    longest = std::max(longest, clock.nsecsElapsed() - last);
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    longestMs = std::max(longestMs, static_cast<double>(longest) / 1e6);
    if (app->Controls().tagBox.ItemCount() == 0) return state.SkipWithError("no tags came");
  }
  state.counters["longest_gap_ms"] = longestMs;
  if (!big) {
    plainLongestMs = longestMs;
  } else if (plainLongestMs > 0) {
    state.counters["plain_page_longest_gap_ms"] = plainLongestMs;
    state.counters["vs_target"] = longestMs / 50;
  }
}

BENCHMARK(BM_FetchTags)->ArgName("big_page")->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marlowen

int main(int argc, char** argv) {
  // Both stand-ins before any thread exists.
  marlowen::standin::MarketplaceOptions options;
  options.notice.popup = false;
  marlowen::plainPort = marlowen::bench::StartChildStandIn(options);
  options.memberListFiller = marlowen::kBigPageBytes;
  marlowen::bigPort = marlowen::bench::StartChildStandIn(options);
  return marlowen::bench::OffscreenBenchmarkMain(argc, argv);
}
