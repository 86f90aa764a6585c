#pragma once

// Small screen documents for the simulation and frame tests.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexa-core/src/screen.hpp"

namespace vexa::testing {

struct PointSetup {
  std::string id;
  std::optional<core::PointValue> value;
  std::string kind = "analog";
  std::optional<double> sp, lo, hi;
  std::optional<std::string> tag;
};

inline core::PointDef make_point(const PointSetup& s) {
  core::PointDef p;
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

inline core::Unit make_unit(std::string id, std::string status, const std::vector<PointSetup>& points) {
  core::Unit u;
  u.id = id;
  u.name = "设备" + id;
  u.status = std::move(status);
  for (const PointSetup& s : points) u.points.push_back(make_point(s));
  return u;
}

inline core::Screen make_screen(std::string id, std::vector<core::Unit> units) {
  core::Screen s;
  s.id = std::move(id);
  s.title = "测试画面";
  s.archetype = "process";
  s.units = std::move(units);
  return s;
}

// A screen with one unit of `status` holding the one point.
inline core::Screen one_point(const PointSetup& setup, std::string status = "run") {
  return make_screen("s1", {make_unit("u1", std::move(status), {setup})});
}

}  // namespace vexa::testing
