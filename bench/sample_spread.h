// The spread of a benchmark's samples: mean, nearest-rank median and 99th percentile, maximum;
// and the milliseconds between two of its clock readings.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace tessarix::bench {

struct Spread {
  double mean = 0;
  double p50 = 0;
  double p99 = 0;
  double max = 0;
};

// Milliseconds, with their fraction, between two readings of the same clock.
template <typename TimePoint>
double ms_between(TimePoint from, TimePoint to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline Spread spread_of(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::ranges::sort(samples);
  const auto rank = [&](double fraction) {
    const auto at =
        static_cast<std::size_t>(fraction * static_cast<double>(samples.size()) + 0.999);
    return samples[std::clamp<std::size_t>(at, 1, samples.size()) - 1];
  };
  double sum = 0;
  for (const double sample : samples) sum += sample;
  return {sum / static_cast<double>(samples.size()), rank(0.50), rank(0.99), samples.back()};
}

}  // namespace tessarix::bench
