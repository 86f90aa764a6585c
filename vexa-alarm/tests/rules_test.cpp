#include "vexa-alarm/src/rules.hpp"

#include <functional>
#include <limits>

#include <fmt/format.h>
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
  std::vector<AlarmRule> rules = {rule("only-a", "X"), rule("pump", "T2"),    rule("pump", "T9"),
                                  rule("both", "T3"),  rule("nowhere", "T1"), rule("pump", "T1", "kept")};
  AlarmRule no_unit;
  no_unit.tag = "T1";
  rules.push_back(no_unit);
  fill_device_screen_ids(rules, screens);
  const std::vector<std::optional<std::string>> expected = {"a",          "b",    std::nullopt, std::nullopt,
                                                            std::nullopt, "kept", std::nullopt};
  for (std::size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(rules[i].device_screen_id, expected[i]) << i;
}

AlarmRule valid_rule() {
  AlarmRule r;
  r.id = "r1";
  r.name = "出口温度偏高";
  r.tag = "T1";
  r.threshold = 80;
  return r;
}

TEST(NormalizeRule, TrimsCutsAndCleansTheLists) {
  AlarmRule r = valid_rule();
  r.id = " 　r1\t";
  r.name = " " + std::string(199, 'n') + "名称";  // 201 code points after trimming
  r.tag = " Tank1.Level ";
  r.group = " \u3000 ";
  r.message = "  提示  ";
  r.device_name = std::string(300, 'd');
  r.device_unit_id = " ";
  r.device_screen_id = " line-1 ";
  r.suppress_statuses = {" Stop", "fault", "", "stop"};
  r.snapshot_tags = {"b", " a ", "b", "  "};
  r.threshold = 5;
  r.delay_sec = 4000;
  r.severity = model::AlarmSeverity::kCritical;
  normalize_rule(r);
  EXPECT_EQ(r.id, "r1");
  EXPECT_EQ(r.name, std::string(199, 'n') + "名");
  EXPECT_EQ(r.tag, "Tank1.Level");
  EXPECT_EQ(r.group, "工艺越限");
  EXPECT_EQ(r.message, "提示");
  EXPECT_EQ(r.device_name, std::string(200, 'd'));
  EXPECT_FALSE(r.device_unit_id);
  EXPECT_EQ(r.device_screen_id, "line-1");
  EXPECT_EQ(r.suppress_statuses, (std::vector<std::string>{"fault", "stop"}));
  EXPECT_EQ(r.snapshot_tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.threshold, 5.0);
  EXPECT_EQ(r.delay_sec, 4000u);
  EXPECT_EQ(r.severity, model::AlarmSeverity::kCritical);

  AlarmRule g = valid_rule();
  g.group = "  " + std::string(210, 'g') + " ";
  g.snapshot_tags = {"B", "b"};
  g.suppress_statuses = {"FAULT", "Fault", "停机"};
  normalize_rule(g);
  EXPECT_EQ(g.group, std::string(200, 'g'));
  EXPECT_EQ(g.snapshot_tags, (std::vector<std::string>{"B", "b"})) << "tag case is kept";
  EXPECT_EQ(g.suppress_statuses, (std::vector<std::string>{"fault", "停机"}));
}

TEST(ValidateRule, EveryProblemInTheOrderOfTheChecks) {
  const std::set<std::string> tags = {"T1", "T2"};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(AlarmRule&)> change;
    std::set<std::string> tags;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"valid", [](AlarmRule&) {}, tags, {}},
      {"three at once",
       [](AlarmRule& r) {
         r.name = " ";
         r.tag = "T9";
         r.delay_sec = 4000;
       },
       tags,
       {"规则名称不能为空", "监控变量「T9」不在点表中，请先在点表页创建", "触发延时不能超过 3600 秒"}},
      {"blank tag", [](AlarmRule& r) { r.tag = " \u3000"; }, tags, {"监控变量不能为空"}},
      {"blank tag, no table", [](AlarmRule& r) { r.tag = ""; }, {}, {"监控变量不能为空"}},
      {"any tag without a table", [](AlarmRule& r) { r.tag = "T9"; }, {}, {}},
      {"tag compared trimmed", [](AlarmRule& r) { r.tag = " T2 "; }, tags, {}},
      {"tag case counts", [](AlarmRule& r) { r.tag = "t1"; }, tags, {"监控变量「t1」不在点表中，请先在点表页创建"}},
      {"threshold NaN", [nan](AlarmRule& r) { r.threshold = nan; }, tags, {"报警阈值必须是有效数字"}},
      {"threshold infinite", [inf](AlarmRule& r) { r.threshold = -inf; }, tags, {"报警阈值必须是有效数字"}},
      {"deadband negative", [](AlarmRule& r) { r.deadband = -0.1; }, tags, {"恢复回差必须为大于等于 0 的有效数字"}},
      {"deadband NaN", [nan](AlarmRule& r) { r.deadband = nan; }, tags, {"恢复回差必须为大于等于 0 的有效数字"}},
      {"deadband infinite", [inf](AlarmRule& r) { r.deadband = inf; }, tags, {"恢复回差必须为大于等于 0 的有效数字"}},
      {"deadband negative zero", [](AlarmRule& r) { r.deadband = -0.0; }, tags, {}},
      {"limits reached",
       [](AlarmRule& r) {
         r.delay_sec = 3600;
         r.notify_after_min = 10080;
       },
       tags,
       {}},
      {"limits passed",
       [](AlarmRule& r) {
         r.delay_sec = 3601;
         r.notify_after_min = 10081;
       },
       tags,
       {"触发延时不能超过 3600 秒", "持续未恢复提醒时间不能超过 7 天（10080 分钟）"}},
      {"unchecked members",
       [](AlarmRule& r) {
         r.id = "";
         r.group = "";
         r.notify_cooldown_min = 0;
         r.suppress_statuses = {"nonsense"};
         r.snapshot_tags = {"NotATag"};
         r.device_unit_id = "nowhere";
       },
       tags,
       {}},
  };
  for (const Case& c : cases) {
    AlarmRule r = valid_rule();
    c.change(r);
    EXPECT_EQ(validate_rule(r, c.tags), c.problems) << c.name;
  }
}

TEST(ResolveRuleDevice, ChecksTheUnitAndFillsTheName) {
  const std::vector<model::Screen> screens = {
      screen("a", {unit("pump", "A泵", {"T1"}), unit("only-a", "甲", {})}),
      screen("b", {unit("pump", "B泵", {" T2 "}), unit("both", "乙", {"T3"})}),
      screen("c", {unit("both", "丙", {"T3"})}),
      screen("a", {unit("late", "晚", {})}),
  };
  struct Case {
    const char* name;
    std::optional<std::string> screen_id;
    std::optional<std::string> unit_id;
    std::string tag;
    std::string device_name;
    std::vector<model::Screen> screens;
    bool ok;
    std::optional<std::string> resolved_screen;
    std::string resolved_name;
  };
  const std::vector<Case> cases = {
      {"no unit drops the screen", "a", std::nullopt, "T1", "", screens, true, std::nullopt, ""},
      {"the one screen of the unit", std::nullopt, "only-a", "X", "", screens, true, "a", "甲"},
      {"the screen that binds the tag", std::nullopt, "pump", "T2", "", screens, true, "b", "B泵"},
      {"ambiguous unit", std::nullopt, "both", "T3", "", screens, false, std::nullopt, ""},
      {"ambiguous, tag bound nowhere", std::nullopt, "pump", "T9", "", screens, false, std::nullopt, ""},
      {"named screen and unit", "b", "both", "X", "", screens, true, "b", "乙"},
      {"a given name stays", "a", "pump", "X", "自定义", screens, true, "a", "自定义"},
      {"unit not on that screen", "c", "pump", "T1", "", screens, false, "c", ""},
      {"only the first screen of an id", "a", "late", "T1", "", screens, false, "a", ""},
      {"unknown screen", "zz", "pump", "T1", "", screens, false, "zz", ""},
      {"no screens", "a", "pump", "T1", "", {}, false, "a", ""},
  };
  for (const Case& c : cases) {
    AlarmRule r = valid_rule();
    r.device_screen_id = c.screen_id;
    r.device_unit_id = c.unit_id;
    r.tag = c.tag;
    r.device_name = c.device_name;
    const auto problem = resolve_rule_device(r, c.screens);
    EXPECT_EQ(!problem, c.ok) << c.name;
    if (problem) {
      EXPECT_EQ(*problem, fmt::format("关联设备「{}」不存在，或在多张画面里重名认不准，请重新选择设备", *c.unit_id))
          << c.name;
    }
    EXPECT_EQ(r.device_screen_id, c.resolved_screen) << c.name;
    if (c.ok) {
      EXPECT_EQ(r.device_name, c.resolved_name) << c.name;
    }
  }
}

}  // namespace
}  // namespace vexa::alarm
