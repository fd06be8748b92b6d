// Our picture code against libyuv on the same input in the same run. The two are timed in turn,
// sample by sample and each going first every other time, so that a busy machine slows both alike;
// the ratio is of the medians, which a preempted sample does not move.
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "sample_spread.h"

namespace tessarix::bench {

struct InTurn {
  Spread ours;
  Spread reference;
  double ratio() const { return ours.p50 / reference.p50; }
};

// `ours(i)` and `reference(i)` for i in 0..samples, timed in turn.
template <class Ours, class Reference>
InTurn time_in_turn(std::size_t samples, Ours&& ours, Reference&& reference) {
  using Clock = std::chrono::steady_clock;
  const auto ms_of = [](auto&& step, std::size_t i) {
    const auto started = Clock::now();
    step(i);
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  };
  std::vector<double> ours_ms;
  std::vector<double> reference_ms;
  for (std::size_t i = 0; i < samples; ++i) {
    if (i % 2 == 0) {
      ours_ms.push_back(ms_of(ours, i));
      reference_ms.push_back(ms_of(reference, i));
    } else {
      reference_ms.push_back(ms_of(reference, i));
      ours_ms.push_back(ms_of(ours, i));
    }
  }
  return {spread_of(std::move(ours_ms)), spread_of(std::move(reference_ms))};
}

// A benchmark's time and counters from `samples` steps timed in turn.
inline void report_in_turn(benchmark::State& state, const InTurn& times, std::size_t samples) {
  state.SetIterationTime(times.ours.mean * static_cast<double>(samples) / 1000);
  state.counters["ours_p50_ms"] = times.ours.p50;
  state.counters["libyuv_p50_ms"] = times.reference.p50;
  state.counters["ratio"] = times.ratio();
}

// One summary line: both medians and means, the ratio and, with an aim, whether it was met.
inline void print_in_turn(std::string_view what, const InTurn& times, double aim = 0) {
  fmt::print(
      "{}: ours p50 {:.3f} ms (mean {:.3f}), libyuv p50 {:.3f} ms (mean {:.3f}); ratio {:.2f}",
      what, times.ours.p50, times.ours.mean, times.reference.p50, times.reference.mean,
      times.ratio());
  if (aim > 0) fmt::print(" -> aim <= {:.1f}: {}", aim, times.ratio() <= aim ? "MET" : "MISSED");
  fmt::print("\n");
}

}  // namespace tessarix::bench
