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

#include "vexa-design/src/layout.hpp"

namespace {

using namespace vexa;

model::Link link(std::string from, std::string to, std::string kind = "flow") {
  model::Link l;
  l.from = std::move(from);
  l.to = std::move(to);
  l.kind = std::move(kind);
  return l;
}

// Units u0..u{n-1} linked in a line; every fifth unit starts a parallel
// group of three; one point per unit.
model::Screen generated_screen(int n) {
  model::Screen s;
  s.id = "bench";
  s.title = "工艺";
  s.archetype = "process";
  for (int i = 0; i < n; ++i) {
    model::Unit u;
    u.id = "u" + std::to_string(i);
    u.name = "设备" + std::to_string(i);
    u.kind = "pump";
    model::PointDef p;
    p.id = u.id + "_pt";
    p.label = "压力";
    p.value = 1.25;
    u.points.push_back(p);
    s.units.push_back(std::move(u));
    if (i > 0) s.links.push_back(link("u" + std::to_string(i - 1), "u" + std::to_string(i)));
  }
  for (int i = 0; i + 3 <= n; i += 5) {
    model::Group g;
    g.id = "g" + std::to_string(i);
    g.kind = "parallel";
    for (int m = i; m < i + 3; ++m) g.members.push_back("u" + std::to_string(m));
    s.groups.push_back(std::move(g));
  }
  s.links.push_back(link("@feed", "u0"));
  s.links.push_back(link("u" + std::to_string(n - 1), "@out"));
  s.links.push_back(link("u" + std::to_string(n - 1), "u0", "return"));
  return s;
}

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
  const design::layout::ScreenLayout l = design::layout::layout_screen(generated_screen(static_cast<int>(state.range(0))));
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
