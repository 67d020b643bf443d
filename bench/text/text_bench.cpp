// The GBK-aware search against memmem over the same bytes, and the URL coders' throughput.
// Each search benchmark times its baseline in the same iterations and reports the ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>

#include "text/find_text.h"
#include "text/extract_between.h"
#include "text/url_coding.h"

namespace marlowen {
namespace {

constexpr std::size_t kPageSize = 1 << 20;
const std::string kNeedle = "data-buyerId=";

// A 1 MiB page like the marketplace's: markup, attributes that start like the needle, and
// GBK text, with the needle once near the end.
const std::string& Page() {
  static const std::string page = [] {
    const char* pieces[] = {
        "<div class=\"item\" data-id=\"4711\">",
        "\xC9\xCC\xC6\xB7\xC3\xFB\xB3\xC6",  // 商品名称
        "<span data-buyer=\"x\">",
        "\xC2\xF2\xBC\xD2\xD0\xC5\xCF\xA2\xA3\xBA",  // 买家信息：
        "</span></div>\n",
        "\xB0\xA1\xB0\xA1\xD6\xD0\xCE\xC4",
        " DATA-BUYER ",
    };
    std::mt19937 random(7);
    std::string text;
    while (text.size() < kPageSize - 200) text += pieces[random() % std::size(pieces)];
    text += "<a " + kNeedle + "\"123456\">";
    while (text.size() < kPageSize) text += "</div>";
    text.resize(kPageSize);
    return text;
  }();
  return page;
}

using Clock = std::chrono::steady_clock;

void SearchAgainstMemmem(benchmark::State& state, bool ignoreCase) {
  const std::string& page = Page();
  double ours = 0, baseline = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(memmem(page.data(), page.size(), kNeedle.data(), kNeedle.size()));
    const auto t1 = Clock::now();
    const int found = FindText(page, kNeedle, 1, ignoreCase);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(found);
    if (found == -1) state.SkipWithError("needle not found");
    baseline += std::chrono::duration<double>(t1 - t0).count();
    ours += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["vs_memmem"] = ours / baseline;
}

void BM_FindText_CaseSensitive(benchmark::State& state) { SearchAgainstMemmem(state, false); }
void BM_FindText_IgnoreCase(benchmark::State& state) { SearchAgainstMemmem(state, true); }
BENCHMARK(BM_FindText_CaseSensitive)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindText_IgnoreCase)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ExtractBetween_NearEnd(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    int start = 0;
    benchmark::DoNotOptimize(ExtractBetween(page, start, kNeedle, "\"", true, "\">", true, false));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ExtractBetween_NearEnd)->Unit(benchmark::kMicrosecond);

// The coders run on this thread, which has no message pump. Figures are in bytes of input.
void BM_UrlEncode(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) benchmark::DoNotOptimize(UrlEncode(page, state.range(0) != 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_UrlEncode)->Arg(0)->Arg(1)->ArgName("keepLiterals")->Unit(benchmark::kMicrosecond);

void BM_UrlDecode(benchmark::State& state) {
  // A UTF-8 body with its non-literal bytes escaped, as the marketplace sends them.
  const std::string body = UrlEncodeUtf8(Page(), true);
  for (auto _ : state) benchmark::DoNotOptimize(UrlDecode(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_UrlDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace marlowen

BENCHMARK_MAIN();
