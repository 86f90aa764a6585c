/*
 * Builds the benchmark screens and their tag table from one tag count, which make_screens() and
 * make_tags() must both be given. Both split it through calc_count(), which keeps the io names
 * carried by the points within the names the table defines. Nothing is kept between calls, and the
 * same count gives the same project.
 */
#pragma once

// The project the runtime benchmarks run over: 20 screens of 5 pumps with
// 20 bound points each, and a tag table of io tags (95%) and calculated ones
// (5%) that the points and formulas name.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"

namespace vexa::bench {

using model::Screen;

inline constexpr int kScreens = 20;
inline constexpr int kUnits = 5;
inline constexpr int kPointsPerUnit = 20;

// Integer division: 1000 tags give 50 calculated ones, fewer than 20 give none.
inline int calc_count(int tags) { return tags / 20; }

inline std::vector<Screen> make_screens(int tags) {
  const int io = tags - calc_count(tags);
  std::vector<Screen> out;
  for (int s = 0; s < kScreens; ++s) {
    Screen screen;
    screen.id = fmt::format("line-{:02}", s);
    screen.title = fmt::format("产线{}", s);
    screen.archetype = "process";
    for (int u = 0; u < kUnits; ++u) {
      model::Unit unit;
      unit.id = fmt::format("u{}", u);
      unit.name = fmt::format("{}号泵", u + 1);
      unit.kind = "pump";
      unit.status = "run";
      for (int i = 0; i < kPointsPerUnit; ++i) {
        model::PointDef p;
        p.id = fmt::format("u{}_p{:02}", u, i);
        p.label = fmt::format("测点{}", i);
        p.kind = "analog";
        p.value = model::PointValue(1.0 * i);
        p.lo = 0.0;
        p.hi = 100.0;
        // Numbers the 2000 points in sequence and wraps at the io tags: screen 1, unit 2, point 3
        // is 143, so T00143; with 1000 tags io is 950 and point 950 names T00000 again. `tags`
        // must be at least 1 for the modulo.
        p.tag = fmt::format("T{:05}", (s * kUnits * kPointsPerUnit + u * kPointsPerUnit + i) % io);
        unit.points.push_back(std::move(p));
      }
      screen.units.push_back(std::move(unit));
    }
    out.push_back(std::move(screen));
  }
  return out;
}

inline std::vector<model::TagDef> make_tags(int count) {
  const int calc = calc_count(count);
  std::vector<model::TagDef> tags;
  for (int i = 0; i < count - calc; ++i) {
    model::TagDef t;
    t.name = fmt::format("T{:05}", i);
    t.channel_id = "gw";  // unused in simulation mode
    t.scale = 0.5;
    tags.push_back(std::move(t));
  }
  for (int i = 0; i < calc; ++i) {
    model::TagDef t;
    t.name = fmt::format("C{:05}", i);
    t.kind = model::TagKind::kCalc;
    t.data_type = model::TagDataType::kFloat;
    // Formula i reads io tag i, which exists because calc never exceeds count - calc.
    t.expression = fmt::format("T{:05} * 2 + 1", i);
    tags.push_back(std::move(t));
  }
  return tags;
}

}  // namespace vexa::bench
