#pragma once
// Medians for the benchmarks: robust to the odd slow round on a busy machine.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace zarn::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Median wall time of f over the given rounds, in milliseconds.
inline double median_ms(int rounds, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  return median(std::move(t));
}

}  // namespace zarn::bench
