/*
 * Builds model records for tests from the few values a test cares about and leaves the other
 * fields at the model's defaults. Points go into units and links, and those go into screens, so a
 * test nests the calls from the inside out. Arguments are taken by value and moved into the
 * record, so the result shares no storage with the caller's strings.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"

// Small builders of the project records that name tags, for the reference
// and rename tests.
namespace vexa::tags::testing {

// Leaves kind untouched and so relies on the default kind of TagDef.
inline model::TagDef io_tag(std::string name) {
  model::TagDef t;
  t.name = std::move(name);
  return t;
}

inline model::TagDef calc_tag(std::string name, std::string expression, std::string desc = {}) {
  model::TagDef t;
  t.name = std::move(name);
  t.kind = model::TagKind::kCalc;
  t.expression = std::move(expression);
  t.desc = std::move(desc);
  return t;
}

inline model::PointDef bound_point(std::string label, std::optional<std::string> tag) {
  model::PointDef p;
  // The id has to be made before label is moved from. Label "P1" gives id "p_P1", and two points
  // with the same label get the same id.
  p.id = "p_" + label;
  p.label = std::move(label);
  p.tag = std::move(tag);
  return p;
}

// Without a status tag, the points are the sole place where this unit names tags.
inline model::Unit unit(std::string id, std::string name, std::vector<model::PointDef> points,
                        std::optional<std::string> status_tag = std::nullopt) {
  model::Unit u;
  u.id = std::move(id);
  u.name = std::move(name);
  u.points = std::move(points);
  u.status_tag = std::move(status_tag);
  return u;
}

inline model::Link link(std::string from, std::string to, std::string label, std::vector<model::PointDef> points) {
  model::Link l;
  l.from = std::move(from);
  l.to = std::move(to);
  l.label = std::move(label);
  l.points = std::move(points);
  return l;
}

inline model::Screen screen(std::string id, std::string title, std::vector<model::Unit> units,
                            std::vector<model::Link> links = {}) {
  model::Screen s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.archetype = "process";
  s.units = std::move(units);
  s.links = std::move(links);
  return s;
}

// Names tags in two places, the watched tag and the snapshot list, which is empty unless given.
inline model::AlarmRule alarm_rule(std::string id, std::string name, std::string tag, model::AlarmCondition condition,
                                   double threshold, std::vector<std::string> snapshot_tags = {}) {
  model::AlarmRule r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.tag = std::move(tag);
  r.condition = condition;
  r.threshold = threshold;
  r.snapshot_tags = std::move(snapshot_tags);
  return r;
}

inline model::HistoryGroup history_group(std::string id, std::string name, std::vector<std::string> tags,
                                         model::HistoryMode mode = model::HistoryMode::kOnChange,
                                         std::uint32_t retention_days = 90) {
  model::HistoryGroup g;
  g.id = std::move(id);
  g.name = std::move(name);
  g.tags = std::move(tags);
  g.mode = mode;
  g.retention_days = retention_days;
  return g;
}

// The screen and unit ids are fixed, so a test that needs them to resolve must build a screen "s1"
// holding a unit "u1".
inline model::EquipmentOeeConfig equipment(std::string id, std::string device_name) {
  model::EquipmentOeeConfig e;
  e.id = std::move(id);
  e.screen_id = "s1";
  e.unit_id = "u1";
  e.device_name = std::move(device_name);
  return e;
}

// The records of one project, owned here so tests can hand out spans.
struct Project {
  // Fill the vectors before taking spans: growing one may move its elements and leave earlier
  // spans dangling.
  std::vector<model::TagDef> tags;
  std::vector<model::Screen> screens;
  std::vector<model::AlarmRule> alarms;
  std::vector<model::HistoryGroup> history;
  std::vector<model::EquipmentOeeConfig> oee;
};

}  // namespace vexa::tags::testing
