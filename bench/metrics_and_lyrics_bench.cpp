// One system-metrics sample on this machine (/proc and /sys; target under 5 ms) and the LRC
// reader over a 10,000-line file (target under 5 ms). Each prints its mean against the target.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "media/metrics_sampler.h"
#include "media/synced_lyrics.h"
#include "platform/system_metrics.h"
#include "runtime/clock.h"

namespace {

using namespace tessarix;

constexpr double kTargetMs = 5.0;

void BM_MetricsSample(benchmark::State& state) {
  auto sampler =
      media::new_metrics_sampler(platform::make_system_metrics_source(), runtime::system_clock());
  for (auto _ : state) {
    auto values = media::sample_system_metrics(sampler);
    benchmark::DoNotOptimize(values);
  }
  state.counters["target_ms"] = kTargetMs;
}
BENCHMARK(BM_MetricsSample)->Unit(benchmark::kMillisecond);

std::string ten_thousand_lines() {
  std::string text = "[ar:Someone]\n[ti:Long]\n";
  for (int i = 0; i < 10'000; ++i) {
    // Out of order in blocks, with word tags on every third line, as real files mix them.
    const int at = (i % 2 == 0) ? i : 10'000 - i;
    const int minutes = at / 600;
    const int centis = (at % 600) * 10;
    char tag[32];
    std::snprintf(tag, sizeof tag, "[%02d:%02d.%02d]", minutes, centis / 100, centis % 100);
    text += tag;
    text += (i % 3 == 0) ? "<00:01.00>word <00:01.50>by <00:02.00>word\n"
                         : "a line of lyrics with a few words\r\n";
  }
  return text;
}

void BM_ParseTenThousandLines(benchmark::State& state) {
  const std::string text = ten_thousand_lines();
  for (auto _ : state) {
    auto lines = media::parse_synced_lyrics(text);
    benchmark::DoNotOptimize(lines);
  }
  state.counters["target_ms"] = kTargetMs;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTenThousandLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
