#pragma once

// The figures of a benchmark program: the console report as usual, plus the
// time of every benchmark (the median when repetitions are asked for, else
// its one run) in the benchmark's own unit, handed to the program's summary
// once all have run.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace vexa::bench {

class FigureReporter : public benchmark::ConsoleReporter {
 public:
  using Summary = std::function<void(const FigureReporter&)>;

  explicit FigureReporter(Summary summary) : summary_(std::move(summary)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate) {
        aggregates_[name][r.aggregate_name] = r.GetAdjustedRealTime();
        cpu_aggregates_[name][r.aggregate_name] = r.GetAdjustedCPUTime();
        if (r.aggregate_name != "median") continue;
        medians_[name] = r.GetAdjustedRealTime();
      } else if (!medians_.contains(name)) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (summary_) summary_(*this);
  }

  // The time of the benchmark function `name`; 0 when it did not run.
  double time(const std::string& name) const {
    if (const auto m = medians_.find(name); m != medians_.end()) return m->second;
    const auto t = times_.find(name);
    return t == times_.end() ? 0.0 : t->second;
  }

  // The aggregate `which` ("mean", "median", or a statistic the benchmark
  // adds, such as "min" and "max") of the benchmark `name`; 0 when missing.
  double aggregate(const std::string& name, const std::string& which) const {
    const auto a = aggregates_.find(name);
    if (a == aggregates_.end()) return 0.0;
    const auto v = a->second.find(which);
    return v == a->second.end() ? 0.0 : v->second;
  }

  // The same over the CPU times (the process's, for a benchmark that
  // measures them with MeasureProcessCPUTime()).
  double cpu_aggregate(const std::string& name, const std::string& which) const {
    const auto a = cpu_aggregates_.find(name);
    if (a == cpu_aggregates_.end()) return 0.0;
    const auto v = a->second.find(which);
    return v == a->second.end() ? 0.0 : v->second;
  }

  // `value` / `anchor`, 0 when the anchor did not run.
  double ratio(const std::string& value, const std::string& anchor) const {
    const double a = time(anchor);
    return a > 0 ? time(value) / a : 0.0;
  }

 private:
  Summary summary_;
  std::map<std::string, double> times_;
  std::map<std::string, double> medians_;
  std::map<std::string, std::map<std::string, double>> aggregates_;
  std::map<std::string, std::map<std::string, double>> cpu_aggregates_;
};

// Prints "<what> <median> ms (<min>-<max>), <anchor_what> <median> ms
// (<min>-<max>), ratio <r>" for the benchmark `value` beside `anchor`, both
// run with with_range and timed in milliseconds.
inline void print_beside(const FigureReporter& r, const char* what, const char* value, const char* anchor_what,
                         const char* anchor) {
  std::printf("%s %.1f ms (%.1f-%.1f), %s %.1f ms (%.1f-%.1f), ratio %.2f\n", what, r.time(value),
              r.aggregate(value, "min"), r.aggregate(value, "max"), anchor_what, r.time(anchor),
              r.aggregate(anchor, "min"), r.aggregate(anchor, "max"), r.ratio(value, anchor));
}

// Adds the statistics "min" and "max" of the repetitions to a benchmark, for
// the range beside its median: BENCHMARK(f)->Apply(with_range).
inline void with_range(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// Runs the benchmarks of the program with the reporter; the exit code.
inline int run_benchmarks(int argc, char** argv, FigureReporter::Summary summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureReporter reporter(std::move(summary));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// Runs each benchmark of the program five times, interleaved with the
// others, and reports the medians; flags given on the command line come
// after these defaults and win.
inline int run_interleaved(int argc, char** argv, FigureReporter::Summary summary) {
  std::vector<char*> args{argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                            "--benchmark_report_aggregates_only=true"};
  for (std::string& d : defaults) args.push_back(d.data());
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  return run_benchmarks(count, args.data(), std::move(summary));
}

}  // namespace vexa::bench
