#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vexa-core/src/alarm_rule.hpp"
#include "vexa-core/src/history_group.hpp"
#include "vexa-core/src/oee_config.hpp"
#include "vexa-core/src/screen.hpp"
#include "vexa-core/src/tag_def.hpp"

// Small builders of the project records that name tags, for the reference
// and rename tests.
namespace vexa::tags::testing {

inline core::TagDef io_tag(std::string name) {
  core::TagDef t;
  t.name = std::move(name);
  return t;
}

inline core::TagDef calc_tag(std::string name, std::string expression, std::string desc = {}) {
  core::TagDef t;
  t.name = std::move(name);
  t.kind = core::TagKind::kCalc;
  t.expression = std::move(expression);
  t.desc = std::move(desc);
  return t;
}

inline core::PointDef bound_point(std::string label, std::optional<std::string> tag) {
  core::PointDef p;
  p.id = "p_" + label;
  p.label = std::move(label);
  p.tag = std::move(tag);
  return p;
}

inline core::Unit unit(std::string id, std::string name, std::vector<core::PointDef> points,
                       std::optional<std::string> status_tag = std::nullopt) {
  core::Unit u;
  u.id = std::move(id);
  u.name = std::move(name);
  u.points = std::move(points);
  u.status_tag = std::move(status_tag);
  return u;
}

inline core::Link link(std::string from, std::string to, std::string label, std::vector<core::PointDef> points) {
  core::Link l;
  l.from = std::move(from);
  l.to = std::move(to);
  l.label = std::move(label);
  l.points = std::move(points);
  return l;
}

inline core::Screen screen(std::string id, std::string title, std::vector<core::Unit> units,
                           std::vector<core::Link> links = {}) {
  core::Screen s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.archetype = "process";
  s.units = std::move(units);
  s.links = std::move(links);
  return s;
}

inline core::AlarmRule alarm_rule(std::string id, std::string name, std::string tag, core::AlarmCondition condition,
                                  double threshold, std::vector<std::string> snapshot_tags = {}) {
  core::AlarmRule r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.tag = std::move(tag);
  r.condition = condition;
  r.threshold = threshold;
  r.snapshot_tags = std::move(snapshot_tags);
  return r;
}

inline core::HistoryGroup history_group(std::string id, std::string name, std::vector<std::string> tags,
                                        core::HistoryMode mode = core::HistoryMode::kOnChange,
                                        std::uint32_t retention_days = 90) {
  core::HistoryGroup g;
  g.id = std::move(id);
  g.name = std::move(name);
  g.tags = std::move(tags);
  g.mode = mode;
  g.retention_days = retention_days;
  return g;
}

inline core::EquipmentOeeConfig equipment(std::string id, std::string device_name) {
  core::EquipmentOeeConfig e;
  e.id = std::move(id);
  e.screen_id = "s1";
  e.unit_id = "u1";
  e.device_name = std::move(device_name);
  return e;
}

// The records of one project, owned here so tests can hand out spans.
struct Project {
  std::vector<core::TagDef> tags;
  std::vector<core::Screen> screens;
  std::vector<core::AlarmRule> alarms;
  std::vector<core::HistoryGroup> history;
  std::vector<core::EquipmentOeeConfig> oee;
};

}  // namespace vexa::tags::testing
