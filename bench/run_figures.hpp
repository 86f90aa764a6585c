#pragma once

// Figures that a benchmark program records in every run of its benchmarks
// (a p50, a rate) under a name, for the summary it prints at the end: the
// median of the runs and their range.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vexa::bench {

// The figures of every run, by name.
inline std::map<std::string, std::vector<double>>& runs() {
  static std::map<std::string, std::vector<double>> r;
  return r;
}

// The value at fraction `p` (0 to 1) of the sorted `values`; they must not be empty.
inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The median of the runs recorded under `name`; 0 when there are none.
inline double median(const std::string& name) {
  const std::vector<double>& v = runs()[name];
  return v.empty() ? 0 : percentile(v, 0.5);
}

// "median (min .. max)" of the runs under `name` in `form` (three numbers);
// "-" when there are none.
inline std::string spread(const std::string& name, const char* form = "{:.0f} ({:.0f} .. {:.0f})") {
  std::vector<double> v = runs()[name];
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  return fmt::format(fmt::runtime(form), percentile(v, 0.5), v.front(), v.back());
}

}  // namespace vexa::bench
