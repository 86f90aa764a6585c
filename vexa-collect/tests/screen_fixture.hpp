/*
 * Builds points, units and screens from a few arguments, each helper resting on the one before,
 * and fills labels and titles with fixed text.
 */
#pragma once

// Small screen documents for the simulation and frame tests.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexa-model/src/screen.hpp"

namespace vexa::testing {

// Tests fill this by position, so the order of the fields matters: in {"p", 20.0, "analog",
// nullopt, nullopt, 10.0, "T1"} the 10.0 is hi. Omitted fields leave a point without limits or
// tag.
struct PointSetup {
  std::string id;
  std::optional<model::PointValue> value = std::nullopt;
  std::string kind = "analog";
  std::optional<double> sp = std::nullopt, lo = std::nullopt, hi = std::nullopt;
  std::optional<std::string> tag = std::nullopt;
};

inline model::PointDef make_point(const PointSetup& s) {
  model::PointDef p;
  p.id = s.id;
  p.label = "点" + s.id;
  p.value = s.value;
  p.kind = s.kind;
  p.sp = s.sp;
  p.lo = s.lo;
  p.hi = s.hi;
  p.tag = s.tag;
  return p;
}

inline model::Unit make_unit(std::string id, std::string status, const std::vector<PointSetup>& points) {
  model::Unit u;
  // Copied, not moved, because the name is built from it next: unit u1 is called 设备u1.
  u.id = id;
  u.name = "设备" + id;
  u.status = std::move(status);
  for (const PointSetup& s : points) u.points.push_back(make_point(s));
  return u;
}

inline model::Screen make_screen(std::string id, std::vector<model::Unit> units) {
  model::Screen s;
  s.id = std::move(id);
  s.title = "测试画面";
  s.archetype = "process";
  s.units = std::move(units);
  return s;
}

// A screen with one unit of `status` holding the one point.
inline model::Screen one_point(const PointSetup& setup, std::string status = "run") {
  return make_screen("s1", {make_unit("u1", std::move(status), {setup})});
}

}  // namespace vexa::testing
