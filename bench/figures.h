#pragma once

// The benchmarks' arithmetic: seconds taken and the median of their rounds.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace vantle::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// How long `run` took in seconds, or -1 when it failed.
inline double secondsOf(const std::function<bool()>& run) {
  const auto start = Clock::now();
  if (!run()) return -1.0;
  return seconds(Clock::now() - start);
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace vantle::bench
