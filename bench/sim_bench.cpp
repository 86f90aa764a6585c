// The simulation-mode frame of a screen as the collection cycle builds it:
// one simulation step plus the frame (sim_screen_status) for 20 screens of
// 100 points each (5 units of 20 points: analog with and without limits,
// counters, states and texts). Prints the time per screen beside the time of
// writing that screen's frame as JSON, measured in the same run, and the
// share of the shortest collection cycle (100 ms) that all 20 screens take.

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"

#include "vexa-collect/src/collect_state.hpp"
#include "vexa-collect/src/screen_status.hpp"
#include "vexa-model/src/screen.hpp"

namespace {

using vexa::collect::CollectState;
using vexa::collect::ScreenSnapshot;
using vexa::model::PointDef;
using vexa::model::PointValue;
using vexa::model::Screen;
using vexa::model::Unit;

constexpr int kScreens = 20;
constexpr int kUnits = 5;
constexpr int kPointsPerUnit = 20;
constexpr double kCycleUs = 100000.0;

PointDef point(int screen, int unit, int i) {
  PointDef p;
  p.id = fmt::format("u{}_p{:02}", unit, i);
  p.label = fmt::format("测点{}", i);
  p.unit = "MPa";
  p.tag = fmt::format("S{:02}.U{}.T{:02}", screen, unit, i);
  switch (i % 5) {
    case 0:
      p.value = PointValue(1.25 + i * 0.01);
      p.sp = 1.2;
      p.lo = 0.8;
      p.hi = 1.6;
      break;
    case 1: p.value = PointValue(120.0 + i); break;
    case 2:
      p.value = PointValue(7.0);
      p.kind = "count";
      break;
    case 3:
      p.value = PointValue(true);
      p.kind = "state";
      break;
    default:
      p.value = PointValue(35.5);
      p.lo = 40;
      p.hi = 80;
      break;  // below its low limit: a warning
  }
  return p;
}

std::vector<Screen> screens() {
  std::vector<Screen> out;
  for (int s = 0; s < kScreens; ++s) {
    Screen screen;
    screen.id = fmt::format("screen-{:02}", s);
    screen.title = "画面";
    screen.archetype = "process";
    for (int u = 0; u < kUnits; ++u) {
      Unit unit;
      unit.id = fmt::format("u{}", u);
      unit.name = fmt::format("{}号泵", u + 1);
      unit.status = u == kUnits - 1 ? "stop" : "run";
      for (int i = 0; i < kPointsPerUnit; ++i) unit.points.push_back(point(s, u, i));
      screen.units.push_back(std::move(unit));
    }
    out.push_back(std::move(screen));
  }
  return out;
}

const std::vector<Screen>& fixture() {
  static const std::vector<Screen> s = screens();
  return s;
}

void BM_SimScreenStatus(benchmark::State& state) {
  const std::vector<Screen>& all = fixture();
  CollectState collect;
  for (const Screen& s : all) vexa::collect::realtime::sim_screen_status(collect, s, {});  // backfilled
  for (auto _ : state) {
    for (const Screen& s : all) benchmark::DoNotOptimize(vexa::collect::realtime::sim_screen_status(collect, s, {}));
  }
}
BENCHMARK(BM_SimScreenStatus)->Unit(benchmark::kMicrosecond);

// The anchor: writing the 20 frames as JSON (what the runtime does once per
// frame for its watchers).
void BM_WriteFrames(benchmark::State& state) {
  const std::vector<Screen>& all = fixture();
  CollectState collect;
  std::vector<ScreenSnapshot> frames;
  for (const Screen& s : all) frames.push_back(vexa::collect::realtime::sim_screen_status(collect, s, {}));
  for (auto _ : state) {
    for (const ScreenSnapshot& f : frames) benchmark::DoNotOptimize(f.write_json_text());
  }
}
BENCHMARK(BM_WriteFrames)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter& r) {
    const double build = r.time("BM_SimScreenStatus") / kScreens;  // µs per screen
    const double write = r.time("BM_WriteFrames") / kScreens;
    std::printf(
        "sim step + sim_screen_status: %.1f us per screen of %d points; writing its frame as JSON: %.1f us "
        "(ratio %.2f); %d screens take %.3f%% of the %.0f ms cycle\n",
        build, kUnits * kPointsPerUnit, write, r.ratio("BM_SimScreenStatus", "BM_WriteFrames"), kScreens,
        100.0 * build * kScreens / kCycleUs, kCycleUs / 1000);
  });
}
