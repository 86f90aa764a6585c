/*
 * Checks how equipment settings are derived from the units drawn on screens, for units that have
 * no settings yet. Small builders make points, units and screens, and the tests compare the
 * settings returned by seed_equipments_from_screens. One test covers the choice of the output
 * counter tag, the other which units are left out, the order of the result and the default
 * figures.
 */
#include "vexa-history/src/oee_seed.hpp"

#include <gtest/gtest.h>

namespace vexa::history {
namespace {

// The id is copied from the label before the label is moved; the other way round it would be left
// with a moved-from string.
model::PointDef point(std::string label, std::string kind, std::optional<std::string> tag) {
  model::PointDef p;
  p.id = label;
  p.label = std::move(label);
  p.kind = std::move(kind);
  p.tag = std::move(tag);
  return p;
}

// The name differs from the id, so a test can tell which of the two became the device name.
model::Unit unit(std::string id, std::vector<model::PointDef> points = {}) {
  model::Unit u;
  u.id = id;
  u.name = "设备 " + id;
  u.points = std::move(points);
  return u;
}

model::Screen screen(std::string id, std::vector<model::Unit> units) {
  model::Screen s;
  s.id = std::move(id);
  s.units = std::move(units);
  return s;
}

// A point qualifies if its kind is exactly "count" or its label contains 产量. The first such point
// decides alone: if its tag is missing or blank there is no output tag, even when a later point
// has one. The chosen tag is trimmed, so " T_OUT " becomes "T_OUT".
TEST(SeedEquipments, OutputCounterIsDecidedByTheFirstQualifyingPoint) {
  struct Case {
    std::vector<model::PointDef> points;
    std::optional<std::string> output_tag;
  };
  const std::vector<Case> cases = {
      {{point("温度", "analog", "T"), point("日产量", "analog", " T_OUT "), point("计数", "count", "T_CNT")}, "T_OUT"},
      {{point("n", "count", std::nullopt), point("产量", "analog", "T")}, std::nullopt},
      {{point("n", "count", " \u3000")}, std::nullopt},
      {{point("n", "Count", "T")}, std::nullopt},
      {{point("产量计数器", "analog", "P")}, "P"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto seeded = seed_equipments_from_screens(std::vector{screen("s", {unit("u", c.points)})}, {});
    ASSERT_EQ(seeded.size(), 1u);
    EXPECT_EQ(seeded[0].output_tag, c.output_tag);
  }
}

TEST(SeedEquipments, UncoveredUnitsInScreenAndUnitOrder) {
  model::EquipmentOeeConfig configured;
  configured.screen_id = "line1";
  configured.unit_id = "b";
  // A disabled configuration still covers its unit, so line1/b is not seeded again.
  configured.enabled = false;
  model::EquipmentOeeConfig blank = configured;
  // The trailing space keeps this entry from matching the screen "line2", because ids are compared
  // as they stand, so line2/a is seeded.
  blank.screen_id = "line2 ";
  blank.unit_id = "a";
  const auto seeded = seed_equipments_from_screens(
      std::vector{screen("line1", {unit("a"), unit("b")}), screen("line2", {unit("a"), unit("b")}), screen("e", {})},
      std::vector{configured, blank});
  std::vector<std::string> ids;
  for (const auto& e : seeded) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"line1/a", "line2/a", "line2/b"}));
  const model::EquipmentOeeConfig& e = seeded[0];
  EXPECT_EQ(e.screen_id, "line1");
  EXPECT_EQ(e.unit_id, "a");
  EXPECT_EQ(e.device_name, "设备 a");
  EXPECT_TRUE(e.enabled);
  // Only an output tag can be derived from points; the other tags are left unset.
  EXPECT_FALSE(e.run_tag || e.stop_tag || e.alarm_tag || e.reject_tag);
  EXPECT_EQ(e.ideal_cycle_sec, 12.0);
  EXPECT_EQ(e.planned_run_min, 660.0);
  EXPECT_EQ(e.planned_output, 2000.0);
  EXPECT_TRUE(seed_equipments_from_screens({}, {}).empty());
}

}  // namespace
}  // namespace vexa::history
