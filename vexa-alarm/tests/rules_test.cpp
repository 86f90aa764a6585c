#include "vexa-alarm/src/rules.hpp"

#include <gtest/gtest.h>

namespace vexa::alarm {
namespace {

using model::AlarmCondition;
using model::AlarmRule;

model::TagDef tag(std::string name, std::optional<double> lo, std::optional<double> hi, std::string desc = "") {
  model::TagDef t;
  t.name = std::move(name);
  t.lo = lo;
  t.hi = hi;
  t.desc = std::move(desc);
  t.group = "G";
  return t;
}

model::Unit unit(std::string id, std::string name, std::vector<std::optional<std::string>> tags) {
  model::Unit u;
  u.id = std::move(id);
  u.name = std::move(name);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    model::PointDef p;
    p.id = "p" + std::to_string(i);
    p.label = "L";
    p.tag = tags[i];
    u.points.push_back(std::move(p));
  }
  return u;
}

model::Screen screen(std::string id, std::vector<model::Unit> units) {
  model::Screen s;
  s.id = std::move(id);
  s.units = std::move(units);
  return s;
}

TEST(MakeRuleId, FoldsTheTagAndNumbersTakenIds) {
  struct Case {
    std::string tag;
    AlarmCondition condition;
    std::set<std::string> taken;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"Tank1.Level", AlarmCondition::kNotEqual, {}, "alm_tank1_level_ne"},
      {"", AlarmCondition::kHigh, {}, "alm__hi"},
      {"温度1", AlarmCondition::kLow, {}, "alm___1_lo"},
      {"a-b c", AlarmCondition::kEqual, {}, "alm_a_b_c_eq"},
      {"FT101.PV", AlarmCondition::kHigh, {"alm_ft101_pv_hi"}, "alm_ft101_pv_hi_2"},
      {"FT101.PV", AlarmCondition::kHigh, {"alm_ft101_pv_hi", "alm_ft101_pv_hi_2"}, "alm_ft101_pv_hi_3"},
  };
  for (const Case& c : cases) EXPECT_EQ(make_rule_id(c.tag, c.condition, c.taken), c.id) << c.tag;

  std::set<std::string> all = {"alm_x_hi"};
  for (int n = 2; n <= 999; ++n) all.insert("alm_x_hi_" + std::to_string(n));
  EXPECT_FALSE(all.contains(make_rule_id("x", AlarmCondition::kHigh, all))) << "past 999 the id is still free";
}

TEST(SeedRules, LimitsDecideTheRules) {
  struct Case {
    model::TagDef tag;
    std::vector<std::string> ids;
    double deadband;
  };
  const std::vector<Case> cases = {
      {tag("A", 0, 100), {"alm_a_hi"}, 2.0},
      {tag("A", 4, 20), {"alm_a_hi", "alm_a_lo"}, 0.32},
      {tag("A", -40, 85), {"alm_a_hi"}, 2.5},
      {tag("A", 5, std::nullopt), {"alm_a_lo"}, 0.0},
      {tag("A", 50, 10), {"alm_a_hi", "alm_a_lo"}, 0.0},
      {tag("A", 0, 0.025), {"alm_a_hi"}, 0.001},
      {tag("A", 0, 0.024), {"alm_a_hi"}, 0.0},
      {tag("A", std::nullopt, std::nullopt), {}, 0.0},
  };
  for (const Case& c : cases) {
    const auto rules = seed_rules_from_tags(std::vector{c.tag}, {}, {});
    std::vector<std::string> ids;
    for (const AlarmRule& r : rules) {
      ids.push_back(r.id);
      EXPECT_DOUBLE_EQ(r.deadband, c.deadband) << r.id;
    }
    EXPECT_EQ(ids, c.ids) << c.tag.lo.value_or(-1) << ".." << c.tag.hi.value_or(-1);
  }
}

TEST(SeedRules, RecordsOfASeededPair) {
  const model::Screen s1 = screen("s1", {unit("u0", "其他", {"X"}), unit("u1", "泵", {" T ", std::nullopt, "Y", "T"})});
  const model::Screen s2 = screen("s2", {unit("u2", "泵2", {"T"})});
  const auto rules = seed_rules_from_tags(std::vector{tag("T", 4, 20, "  出口温度"), tag("Z", std::nullopt, 1, " ")},
                                          std::vector{s1, s2}, {});
  ASSERT_EQ(rules.size(), 3u);
  const AlarmRule& hi = rules[0];
  EXPECT_EQ(hi.name, "  出口温度 偏高");
  EXPECT_EQ(hi.severity, model::AlarmSeverity::kHigh);
  EXPECT_EQ(hi.delay_sec, 3u);
  EXPECT_EQ(hi.threshold, 20.0);
  EXPECT_EQ(hi.group, "G");
  EXPECT_EQ(hi.device_screen_id, "s1");
  EXPECT_EQ(hi.device_unit_id, "u1");
  EXPECT_EQ(hi.device_name, "泵");
  EXPECT_EQ(hi.snapshot_tags, (std::vector<std::string>{"T", "Y", "T"}));
  EXPECT_EQ(hi.suppress_statuses, model::default_suppress_statuses());
  EXPECT_EQ(rules[1].name, "  出口温度 偏低");
  EXPECT_EQ(rules[1].severity, model::AlarmSeverity::kMedium);
  EXPECT_EQ(rules[1].threshold, 4.0);
  const AlarmRule& unbound = rules[2];
  EXPECT_EQ(unbound.name, "Z 偏高");
  EXPECT_FALSE(unbound.device_screen_id);
  EXPECT_FALSE(unbound.device_unit_id);
  EXPECT_EQ(unbound.device_name, "G");
  EXPECT_EQ(unbound.snapshot_tags, std::vector<std::string>{"Z"});
}

TEST(SeedRules, ExistingRulesBlockTheirPairAndTheirIds) {
  AlarmRule other;
  other.id = "alm_a1_hi";
  other.tag = "elsewhere";
  AlarmRule high_of_b;
  high_of_b.id = "x";
  high_of_b.tag = "B";
  const auto rules = seed_rules_from_tags(std::vector{tag("A1", 1, 2), tag("a1", std::nullopt, 2), tag("B", 1, 2)}, {},
                                          std::vector{other, high_of_b});
  std::vector<std::string> ids;
  for (const AlarmRule& r : rules) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"alm_a1_hi_2", "alm_a1_lo", "alm_a1_hi_3", "alm_b_lo"}));
  const auto first = seed_rules_from_tags(std::vector{tag("A", 1, 2)}, {}, {});
  EXPECT_TRUE(seed_rules_from_tags(std::vector{tag("A", 1, 2)}, {}, first).empty());
}

TEST(FillDeviceScreenIds, OneScreenOrTheOneThatBindsTheTag) {
  const std::vector<model::Screen> screens = {
      screen("a", {unit("pump", "P", {"T1"}), unit("only-a", "P", {})}),
      screen("b", {unit("pump", "P", {" T2 "}), unit("both", "P", {"T3"})}),
      screen("c", {unit("both", "P", {"T3"})}),
  };
  auto rule = [](std::string unit_id, std::string tag, std::optional<std::string> screen = std::nullopt) {
    AlarmRule r;
    r.tag = std::move(tag);
    r.device_unit_id = std::move(unit_id);
    r.device_screen_id = std::move(screen);
    return r;
  };
  std::vector<AlarmRule> rules = {rule("only-a", "X"), rule("pump", "T2"), rule("pump", "T9"), rule("both", "T3"),
                                  rule("nowhere", "T1"), rule("pump", "T1", "kept")};
  AlarmRule no_unit;
  no_unit.tag = "T1";
  rules.push_back(no_unit);
  fill_device_screen_ids(rules, screens);
  const std::vector<std::optional<std::string>> expected = {"a", "b", std::nullopt, std::nullopt, std::nullopt, "kept",
                                                            std::nullopt};
  for (std::size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(rules[i].device_screen_id, expected[i]) << i;
}

}  // namespace
}  // namespace vexa::alarm
