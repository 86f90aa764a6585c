/*
 * Builds one Screen from nested builders: sample_screen() takes its units, links and panels from
 * the functions above it, and the free-form members come from object_of(). Each call returns a
 * fresh value, so a test may change its copy without touching another test. The values and their
 * order are part of what the tests expect: golden texts, point counts and even positions in the
 * pump's point list depend on them.
 */
#pragma once

// A screen document that fills every member of every record, with the text
// and number cases the writers must get right; tests/data/screen/screen.json
// is its screen file.

#include <cmath>
#include <limits>

#include "vexa-model/src/screen.hpp"

namespace vexa::testing {

// Members go in one by one with insert_or_assign, so a repeated key keeps the last value given.
inline core::json::Object object_of(std::initializer_list<std::pair<const char*, core::json::Value>> members) {
  core::json::Object o;
  for (const auto& [k, v] : members) o.insert_or_assign(k, v);
  return o;
}

// Passing std::nullopt leaves the point without a value, which is a different state from a value
// holding PointValue::Null.
inline model::PointDef sample_point(std::string id, std::string label, std::optional<model::PointValue> value) {
  model::PointDef p;
  p.id = std::move(id);
  p.label = std::move(label);
  p.value = std::move(value);
  return p;
}

inline std::vector<model::PointDef> sample_pump_points() {
  using core::json::Value;
  model::PointDef pressure = sample_point("pt101", "出口压力", 1.25);
  pressure.unit = "MPa";
  pressure.sp = 1.2;
  // Very small and very large magnitudes, here and in the "big" point, exercise number forms where
  // plain decimals and exponents can differ.
  pressure.lo = 0.00001;
  pressure.hi = 1e15;
  pressure.tag = "PT_101";
  // The inner keys are given as y, then x, so output in key order can be told apart from output in
  // the order given.
  pressure.extra = object_of({{"layout", Value(object_of({{"y", Value(-2)}, {"x", Value(1)}}))}, {"color", "red"}});
  model::PointDef run = sample_point("run1", "运行", true);
  run.kind = "state";
  run.access = model::TagAccess::kReadWrite;
  // A whole number held as a double: it has to be written as 7.0, not 7.
  model::PointDef count = sample_point("cnt", "计数", 7.0);
  count.unit = "件";
  count.kind = "count";
  // The leading zeros survive only while the value stays a text.
  model::PointDef code = sample_point("code", "批号", "00123");
  model::PointDef broken = sample_point("nanpt", "异常", std::numeric_limits<double>::quiet_NaN());
  broken.sp = std::numeric_limits<double>::infinity();
  model::PointDef null_value = sample_point("nullv", "空值", model::PointValue::Null{});
  // Negative zero compares equal to 0.0, so only its written sign shows whether it was kept.
  null_value.lo = -0.0;
  model::PointDef big = sample_point("big", "大数", 1e16);
  big.hi = 1e-6;
  // The order matters: the read-back test in screen_test.cpp erases "nanpt" and "nullv" by their
  // positions 4 and 5. A point put in before them would make it erase the wrong ones.
  return {pressure, run, count, code, broken, null_value, big};
}

inline model::Unit sample_pump() {
  using core::json::Value;
  model::Unit u;
  u.id = "feed-pump_1";
  u.name = "给水泵";
  u.kind = "pump";
  u.code = "P-101";
  u.role = "duty";
  u.zone = "z1";
  u.lane = "top";
  u.order = -3;
  u.status_tag = "P101_RUN";
  // Given out of key order on purpose to the check: sorted as text the keys run "0", "1", "10".
  u.status_map = {{"1", "run"}, {"0", "stop"}, {"10", "fault"}};
  u.phase = "保温";
  u.verdict = "ok";
  u.image = "pump.svg";
  u.target_screen_id = "pump-detail";
  u.voltage_kv = 10;
  u.anchor = model::XyPair{120.5, 80};
  u.callout = model::XyPair{-4.25, 1e16};
  u.points = sample_pump_points();
  u.extra = object_of({{"zz", Value(1)}, {"aa", Value(object_of({{"m", "x"}, {"b", false}}))}});
  return u;
}

inline std::vector<model::Unit> sample_units() {
  model::Unit tank;
  tank.id = "tank-1";
  tank.name = "除氧器";
  tank.kind = "tank";
  // This unit keeps an empty point list and replaces the default status "run", while the boiler
  // below keeps that default.
  tank.status = "stop";
  model::Unit boiler;
  boiler.id = "boiler";
  boiler.name = "锅炉";
  boiler.kind = "boiler";
  model::PointDef drum = sample_point("drum_p", "汽包压力", std::nullopt);
  drum.unit = "MPa";
  boiler.points = {drum};
  return {sample_pump(), tank, boiler};
}

// The first link has no points and leaves its optional members unset; the second fills them. Both
// cases are therefore present in one document.
inline std::vector<model::Link> sample_links() {
  model::Link feed;
  feed.from = "feed-pump_1";
  feed.to = "tank-1";
  feed.medium = "water";
  model::Link back;
  back.from = "tank-1";
  back.to = "boiler";
  back.medium = "steam";
  back.kind = "return";
  back.label = "回水";
  back.voltage_kv = 0.4;
  back.direction = "bidirectional";
  model::PointDef flow = sample_point("ft1", "流量", 12.5);
  flow.unit = "m³/h";
  back.points = {flow};
  back.extra = object_of({{"color", "#fff"}});
  return {feed, back};
}

inline model::Panels sample_panels() {
  using core::json::Value;
  model::Panels p;
  p.default_selected_unit = "boiler";
  // Covers a reference without a value, an integer 0 and a float 92.5. Integer and float must stay
  // distinct, since 0 and 0.0 are written differently.
  p.kpis = {
      {.label = "负荷", .ref = "pt101", .value = std::nullopt, .unit = "%"},
      {.label = "", .ref = std::nullopt, .value = Value(0), .unit = ""},
      {.label = "效率", .ref = std::nullopt, .value = Value(92.5), .unit = "%"},
  };
  p.trend = model::TrendConfig{"压力趋势", {"pt101", "drum_p"}};
  // The second table row has no cells, so an empty inner array is written too.
  p.table = model::TableConfig{"参数", {"项目", "值"}, {{"额定", "10t/h"}, {}}};
  p.batch_steps = {{"升温", "done", "15min"}, {"保温", "pending", std::nullopt}};
  // The second check has empty texts and an absent fourth member, against a fully filled first
  // one.
  p.ccp_checks = {{"CCP1", "温度", "≥72℃", "pt101", false}, {"CCP2", "", "", std::nullopt, true}};
  core::json::Array controls{Value(object_of({{"label", "启动"}, {"action", "start"}, {"confirm", true}}))};
  p.extra = object_of({{"controls", Value(std::move(controls))}});
  return p;
}

inline model::Screen sample_screen() {
  using core::json::Value;
  model::Screen s;
  s.id = "boiler-house";
  s.title = "锅炉房 \"1#\" 总貌";
  s.subtitle = "蒸汽/热水\t系统";
  s.archetype = "process";
  s.canvas = {2560, 1440, "light"};
  // Holds one backslash and the control character 0x01, both of which JSON text must escape. The
  // \x01 escape ends the literal because a hex digit right after it would be read as part of the
  // escape.
  s.scope = "一号锅炉\\二号锅炉\x01";
  s.assumptions = {"给水来自软化水箱", "line\nbreak"};
  s.questions = {Value("是否接入烟气分析？"),
                 Value(object_of({{"b", Value(2)}, {"a", Value(core::json::Array{Value(true), Value()})}}))};
  // "archetype" is a named member of a Screen, but in a zone it is just an extra key.
  model::Zone feed{.id = "z1", .name = "给水", .lane = "top", .extra = object_of({{"archetype", "process"}})};
  model::Zone fire{.id = "z2", .name = "燃烧", .lane = std::nullopt, .extra = {}};
  s.zones = {feed, fire};
  s.units = sample_units();
  model::Group pumps{.id = "pumps",
                     .kind = "parallel",
                     .members = {"feed-pump_1", "tank-1"},
                     .note = "一用一备",
                     .extra = object_of({{"style", "row"}})};
  model::Group train{.id = "g2", .kind = "train", .members = {}, .note = std::nullopt, .extra = {}};
  s.groups = {pumps, train};
  s.links = sample_links();
  s.panels = sample_panels();
  s.hero = model::HeroConfig{.image = "hero.png", .bg = "#000", .extra = object_of({{"caption", "总貌"}})};
  s.parent_screen_id = "plant";
  s.extra = object_of({{"zeta", Value(1)}, {"Alpha", "first"}});
  return s;
}

}  // namespace vexa::testing
