// Laying out a process screen, as the screen detail answer does on every
// request: generated documents of 10, 50 and 200 units along a flow line
// with parallel groups, a return link and boundary links. Beside it the
// compact JSON of the same layout, the other half of that answer's work.
// Then the same documents under every archetype, their units given the
// lanes, zones, roles and voltages that the archetype's layout reads.

#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/screen_fixture.hpp"
#include "vexa-design/src/layout.hpp"

namespace {

using namespace vexa;
using bench::generated_screen;

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Lanes for the station lines, four zones for the machine lanes, a hub with
// supply and waste sides, auxiliary and clean-in-place units, and two
// voltage levels.
model::Screen archetype_screen(std::string_view archetype, int n) {
  model::Screen s = generated_screen(n);
  s.archetype = std::string(archetype);
  for (int z = 0; z < 4; ++z) {
    model::Zone zone;
    zone.id = "z" + std::to_string(z);
    zone.name = "区域" + std::to_string(z);
    s.zones.push_back(zone);
  }
  for (int i = 0; i < n; ++i) {
    model::Unit& u = s.units[static_cast<std::size_t>(i)];
    u.lane = i % 5 == 0 ? "upper" : i % 5 == 1 ? "lower" : "main";
    u.zone = "z" + std::to_string(i % 4);
    u.voltage_kv = i < n / 2 ? 35 : 0.4;
    if (i == 0) {
      u.role = "hub";
    } else if (i % 10 == 9) {
      u.role = "aux";
    } else if (i % 7 == 3) {
      u.role = "cip";
    } else {
      u.role = i % 2 ? "supply" : "waste";
    }
  }
  return s;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void BM_LayoutArchetype(benchmark::State& state) {
  const design::layout::ArchetypeLayout& row =
      design::layout::archetype_layouts()[static_cast<std::size_t>(state.range(0))];
  const model::Screen s = archetype_screen(row.archetype, static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(design::layout::layout_screen(s));
  state.SetLabel(std::string(row.archetype) + ", " + std::to_string(s.units.size()) + " units");
}

void BM_LayoutScreen(benchmark::State& state) {
  const model::Screen s = generated_screen(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(design::layout::layout_screen(s));
  state.SetLabel(std::to_string(s.units.size()) + " units, " + std::to_string(s.links.size()) + " links");
}

void BM_LayoutJson(benchmark::State& state) {
  const design::layout::ScreenLayout l =
      design::layout::layout_screen(generated_screen(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(design::layout::to_compact_json(l));
}

BENCHMARK(BM_LayoutScreen)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutJson)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutArchetype)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {10, 50, 200}})
    ->ArgNames({"archetype", "units"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
