// The topology check runs on every screen save, patch, plan preview and
// apply, and for every entry of the screen list. Measured on the generated
// process screens of 10, 50 and 200 units (line links, parallel groups of
// three, a return link, boundary links, one pressure point per unit, every
// tenth point without its unit), beside the layout of the same screens in
// the same run, the other per-screen work of the screen answers.

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_report.hpp"
#include "bench/screen_fixture.hpp"
#include "vexa-design/src/layout.hpp"
#include "vexa-design/src/topology.hpp"

namespace {

using namespace vexa;

constexpr int kSizes[] = {10, 50, 200};

model::Screen checked_screen(int n) {
  model::Screen s = bench::generated_screen(n);
  for (std::size_t i = 0; i < s.units.size(); ++i) {
    if (i % 10 != 0) s.units[i].points[0].unit = "kPa";
  }
  return s;
}

std::string name(const char* what, int n) { return std::string(what) + "_" + std::to_string(n); }

}  // namespace

int main(int argc, char** argv) {
  for (const int n : kSizes) {
    benchmark::RegisterBenchmark(name("BM_TopologyCheck", n).c_str(), [n](benchmark::State& state) {
      const model::Screen s = checked_screen(n);
      std::size_t findings = 0;
      for (auto _ : state) {
        const design::TopologyReport r = design::topology_check(s);
        findings = r.errors.size() + r.warnings.size();
        benchmark::DoNotOptimize(findings);
      }
      state.SetLabel(std::to_string(findings) + " findings");
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(name("BM_LayoutScreen", n).c_str(), [n](benchmark::State& state) {
      const model::Screen s = checked_screen(n);
      for (auto _ : state) benchmark::DoNotOptimize(design::layout::layout_screen(s));
    })->Unit(benchmark::kMicrosecond);
  }
  return bench::run_benchmarks(argc, argv, [](const bench::FigureReporter& r) {
    for (const int n : kSizes) {
      const std::string check = name("BM_TopologyCheck", n);
      const std::string layout = name("BM_LayoutScreen", n);
      std::printf("topology_check, %d units: %.1f us per call; layout_screen: %.1f us; ratio %.2f\n", n, r.time(check),
                  r.time(layout), r.ratio(check, layout));
    }
  });
}
