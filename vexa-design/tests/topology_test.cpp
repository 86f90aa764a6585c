/*
 * Checks the topology rules by altering a small screen that has no findings and comparing
 * everything the report then holds. topology_check() first validates the structure; if that fails,
 * the report has the single rule T0, otherwise it has T1 to T8. Errors and warnings are compared
 * as whole lists, so a change meant for one rule must not set off another, and the order of
 * messages counts. The later tests take the rules one by one, and the last one covers the JSON
 * form of a report.
 */
#include "vexa-design/src/topology.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-design/tests/layout_fixtures.hpp"

namespace vexa::design {
namespace {

using model::Screen;
using Texts = std::vector<std::string>;
namespace json = core::json;

// Without the last two arguments the point has an empty unit and no value, which is the state
// several T5 cases depend on.
model::PointDef point(std::string id, std::string label, std::string unit = "",
                      std::optional<model::PointValue> value = std::nullopt) {
  model::PointDef p;
  p.id = std::move(id);
  p.label = std::move(label);
  p.unit = std::move(unit);
  p.value = std::move(value);
  return p;
}

// Sets the medium explicitly. A plain testing::link counts as material, as the T1 case shows where
// the untouched link a -> b is reported with that medium.
model::Link medium_link(std::string from, std::string to, std::string medium, std::string kind = "flow") {
  model::Link l = testing::link(std::move(from), std::move(to), std::move(kind));
  l.medium = std::move(medium);
  return l;
}

// Units a, b, c in a line with one pressure point: nothing to find.
Screen clean() {
  Screen s = testing::screen(testing::units({"a", "b", "c"}), {testing::link("a", "b"), testing::link("b", "c")});
  s.units[0].points = {point("p1", "出口压力", "MPa", 0.4)};
  return s;
}

// at() throws on an index outside the list, so a mistaken case fails instead of reading past the
// units.
model::Unit& unit(Screen& s, std::size_t i) { return s.units.at(i); }

// Joins each rule to its result in report order, for example "T5 warn".
std::vector<std::string> ids_and_statuses(const TopologyReport& r) {
  std::vector<std::string> out;
  for (const auto& rule : r.rules) out.push_back(rule.id + " " + rule.status);
  return out;
}

TEST(TopologyCheck, CleanDocumentPassesEightRules) {
  const TopologyReport r = topology_check(clean());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.score, 100u);
  EXPECT_EQ(r.errors, Texts{});
  EXPECT_EQ(r.warnings, Texts{});
  std::vector<std::string> names;
  for (const auto& rule : r.rules) names.push_back(rule.id + " " + rule.name + " " + rule.status);
  EXPECT_EQ(names, (Texts{"T1 独立机群不连物流 pass", "T2 并联逐台与备用区分 pass", "T3 连通性与分流汇合 pass",
                          "T4 回流与返料区分 pass", "T5 测点挂接与单位量纲 pass", "T6 四类状态语义区分 pass",
                          "T7 介质隔离不混接 pass", "T8 演示控制安全边界 pass"}));
}

// A failed validation replaces the eight rules and sets the score to 0. The title of one blank
// counts as empty, and the added link is named links[2] because clean() already has two.
TEST(TopologyCheck, InvalidDocumentYieldsOnlyTheValidationRule) {
  Screen s = clean();
  s.title = " ";
  s.links.push_back(testing::link("a", "nowhere"));
  const TopologyReport r = topology_check(s);
  const Texts problems{"title 必填且不超过 60 字", "links[2].to 引用无效：'nowhere'"};
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.score, 0u);
  EXPECT_EQ(r.errors, problems);
  EXPECT_EQ(r.warnings, Texts{});
  // Guards the access to rules[0] below.
  ASSERT_EQ(r.rules.size(), 1u);
  EXPECT_EQ(r.rules[0], (TopologyRuleResult{"T0", "模型结构校验", "fail", problems}));
}

struct ScoreCase {
  const char* name;
  std::function<void(Screen&)> change;
  // Lists only the rules that did not pass, in report order.
  std::vector<std::string> statuses;
  std::uint32_t score;
};

// The scores agree with 100 for a pass, 70 for a warning and 0 for a failure, averaged over eight
// rules. One warning gives 770 / 8 = 96.25, so 96; two give 740 / 8 = 92.5, rounded up to 93; one
// failure gives 700 / 8 = 87.5, so 88; one warning and two failures give 570 / 8 = 71.25, so 71.
TEST(TopologyCheck, ScoreIsTheRoundedMeanOfTheRules) {
  auto no_points = [](Screen& s) { s.units[0].points.clear(); };
  auto standby_pair = [](Screen& s) {
    // The second member has the standby role but not the standby status, which T2 answers with a
    // warning and no error.
    s.groups = {testing::group("g", {"b", "c"})};
    s.units[2].role = "standby";
  };
  auto bad_status = [](Screen& s) { s.units[1].status = "运行"; };
  auto mixed_media = [](Screen& s) {
    // Two incompatible media on the same channel a -> b fail T7.
    s.links.push_back(medium_link("a", "b", "water"));
    s.links.push_back(medium_link("a", "b", "power"));
  };
  const std::vector<ScoreCase> cases = {
      {"one warned", no_points, {"T5 warn"}, 96},
      {"two warned",
       [&](Screen& s) {
         no_points(s);
         standby_pair(s);
       },
       {"T2 warn", "T5 warn"},
       93},
      {"one failed", bad_status, {"T6 fail"}, 88},
      {"one warned, two failed",
       [&](Screen& s) {
         no_points(s);
         bad_status(s);
         mixed_media(s);
       },
       {"T5 warn", "T6 fail", "T7 fail"},
       71},
  };
  for (const ScoreCase& c : cases) {
    Screen s = clean();
    c.change(s);
    const TopologyReport r = topology_check(s);
    std::vector<std::string> not_passed;
    for (const std::string& st : ids_and_statuses(r)) {
      if (!st.ends_with("pass")) not_passed.push_back(st);
    }
    EXPECT_EQ(not_passed, c.statuses) << c.name;
    EXPECT_EQ(r.score, c.score) << c.name;
    EXPECT_EQ(r.ok, r.errors.empty()) << c.name;
    // Warnings lower the score but leave `ok` true. 96 and 93 are the two cases with warnings
    // alone; both others contain a failed rule.
    EXPECT_EQ(r.ok, c.score == 96 || c.score == 93) << c.name;
  }
}

// One document change and everything the rules then report.
struct Case {
  const char* name;
  std::function<void(Screen&)> change;
  Texts errors;
  // May be left out of a case, which then expects no warnings; run() compares the list all the
  // same.
  Texts warnings = {};
};

// Each case changes its own fresh copy of clean(), so cases cannot affect one another and the
// expected lists hold only what the change brought about.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Screen s = clean();
    c.change(s);
    const TopologyReport r = topology_check(s);
    EXPECT_EQ(r.errors, c.errors) << c.name;
    EXPECT_EQ(r.warnings, c.warnings) << c.name;
  }
}

// Drops the links of clean(), since they carry material and would be reported on a fleet screen.
// Returning the screen lets a case set its own links in the same statement.
Screen& fleet(Screen& s) {
  s.archetype = "fleet";
  s.links.clear();
  return s;
}

// On a fleet screen the rule looks at every link; on other screens only at links whose two ends
// both belong to a fleet zone. Material, product and web are reported, water and signal are not.
TEST(TopologyRules, T1FleetMachinesCarryNoMaterialFlow) {
  // Leaves the screen itself as it is and makes only z1 a fleet zone, through an undeclared key of
  // the zone. Units a and b are in it, c is in z2 and d has no zone. Group g mixes c from outside
  // with b from inside.
  auto fleet_zone = [](Screen& s) {
    model::Zone z = testing::zone("z1", "机群");
    z.extra.insert_or_assign("archetype", "fleet");
    s.zones = {z, testing::zone("z2", "工艺")};
    unit(s, 0).zone = "z1";
    unit(s, 1).zone = "z1";
    unit(s, 2).zone = "z2";
    s.units.push_back(testing::unit("d"));
    s.groups = {testing::group("g", {"c", "b"})};
  };
  run({
      {"material on a fleet screen",
       [](Screen& s) { fleet(s).links = {medium_link("a", "b", "material")}; },
       {"独立机群禁止机间物流连线：a -> b（介质 material）"}},
      {"water and signal are free; T3 passes unconnected",
       [](Screen& s) {
         fleet(s).links = {medium_link("a", "b", "water"), medium_link("b", "a", "signal", "return")};
       },
       {}},
      {"padded ends and medium are trimmed",
       [](Screen& s) { fleet(s).links = {medium_link(" a", "b ", " web")}; },
       {"独立机群禁止机间物流连线：a -> b（介质 web）"}},
      {"a fleet zone: product to a group with a fleet member",
       [&](Screen& s) {
         // One fleet member is enough for a group to count as fleet, so b makes a -> g reportable.
         // The link c -> d keeps d from being an isolated unit, which T3 would report.
         fleet_zone(s);
         s.links = {medium_link("a", "g", "product"), testing::link("c", "d")};
       },
       {"独立机群禁止机间物流连线：a -> g（介质 product）"}},
      {"a fleet zone: units outside it are no fleet machines",
       [&](Screen& s) {
         // Of the links a -> b, b -> c and c -> d only the first has both ends in z1. b -> c
         // leaves the fleet zone and is allowed.
         fleet_zone(s);
         s.links.push_back(testing::link("c", "d"));
       },
       {"独立机群禁止机间物流连线：a -> b（介质 material）"}},
      {"a zone archetype that is no string",
       [&](Screen& s) {
         fleet_zone(s);
         // An array is not read as the word inside it, so z1 is no fleet zone here and the
         // material link a -> b passes.
         s.zones[0].extra.insert_or_assign("archetype", json::Array{"fleet"});
         s.links = {testing::link("a", "b"), testing::link("c", "d")};
       },
       {}},
  });
}

// Too few members and equal names are errors, while a standby role without the matching status
// only earns a warning.
TEST(TopologyRules, T2ParallelUnitsAreToldApart) {
  run({
      {"one member",
       [](Screen& s) { s.groups = {testing::group("g", {"b"})}; },
       {"并联组 g 至少需要 2 台独立设备，当前仅 1 台"}},
      {"the same name, one with a trailing blank",
       [](Screen& s) {
         // Names are trimmed before they are compared, and the message shows them trimmed: "泵" and
         // "泵 " count as one name.
         s.groups = {testing::group("g", {"b", "c"})};
         unit(s, 1).name = "泵";
         unit(s, 2).name = "泵 ";
       },
       {"并联组 g 存在重名设备，无法逐台辨识：[\"泵\", \"泵\"]"}},
      {"trains are not judged",
       [](Screen& s) {
         // This group would break two checks if it were parallel: it has a single member, and that
         // member is a standby without the status.
         s.groups = {testing::group("g", {"b"}, "train")};
         unit(s, 1).role = "standby";
       },
       {}},
      {"a stand-by role without the status",
       [](Screen& s) {
         s.groups = {testing::group("g", {"b", "c"})};
         unit(s, 2).role = "standby";
       },
       {},
       {"并联组 g 标了备用位(role=standby)，建议将其 status 设为 standby 以便与故障/停机区分"}},
      {"a stand-by role with the status",
       [](Screen& s) {
         s.groups = {testing::group("g", {"b", "c"})};
         unit(s, 2).role = "standby";
         unit(s, 2).status = "standby";
       },
       {}},
  });
}

// A link to a group counts for each of its members. Splits need at least two outlets and merges at
// least two inlets, and this is checked separately from whether the unit is connected at all.
TEST(TopologyRules, T3UnitsAreConnectedAndMergesMerge) {
  run({
      {"an isolated unit",
       [](Screen& s) { s.units.push_back(testing::unit("d")); },
       {"设备「设备d」(d) 没有任何工艺连接（孤立设备）"}},
      {"linked only through its group",
       [](Screen& s) {
         // d has no link of its own; b -> g reaches both c and d.
         s.units.push_back(testing::unit("d"));
         s.groups = {testing::group("g", {"c", "d"})};
         s.links = {testing::link("a", "b"), testing::link("b", "g")};
       },
       {}},
      {"a cip unit on a batch screen",
       [](Screen& s) {
         // On a batch screen a unit marked cip may stand alone, whether the mark is its zone or
         // its role. The next case shows that the same unit is reported on a process screen.
         s.archetype = "batch";
         s.units.push_back(model::Unit(testing::placed(testing::unit("d"), &model::Unit::zone, "cip")));
         s.units.push_back(model::Unit(testing::placed(testing::unit("e"), &model::Unit::role, "cip")));
       },
       {}},
      {"a cip unit on a process screen",
       [](Screen& s) { s.units.push_back(testing::placed(testing::unit("d"), &model::Unit::zone, "cip")); },
       {"设备「设备d」(d) 没有任何工艺连接（孤立设备）"}},
      {"a split with one outlet",
       [](Screen& s) { unit(s, 1).role = "split"; },
       {"分流点「设备b」(b) 仅 1 路输出，至少需要 2 路"}},
      {"a merge with two inlets, one through a group member twice",
       [](Screen& s) {
         // g lists c twice, so the single link b -> g counts as two inlets and satisfies the
         // merge. The group is a train, which keeps T2 from judging its repeated member.
         unit(s, 2).role = "merge";
         s.groups = {testing::group("g", {"c", "c"}, "train")};
         s.links = {testing::link("a", "b"), testing::link("b", "g")};
       },
       {}},
      {"an isolated merge gets both errors",
       [](Screen& s) { s.units.push_back(testing::placed(testing::unit("d"), &model::Unit::role, "merge")); },
       {"设备「设备d」(d) 没有任何工艺连接（孤立设备）", "汇合点「设备d」(d) 仅 0 路输入，至少需要 2 路"}},
      {"a portal screen is not judged",
       [](Screen& s) {
         // The added d is unconnected, yet a portal screen gives no finding.
         s.archetype = "portal";
         s.units.push_back(testing::unit("d"));
       },
       {}},
  });
}

// Two independent checks: a label with a return word on a link of kind flow is an error, and a
// flow link that runs back to an earlier unit is a warning. One link can trigger both.
TEST(TopologyRules, T4ReturnLinesAreMarked) {
  auto labelled = [](std::string kind) {
    // `kind` is captured by value because the returned function runs after labelled() has ended.
    return [kind](Screen& s) {
      s.links.push_back(testing::link("c", "@out", kind));
      // The padding checks that the label is trimmed in the message. The target @out is no unit,
      // so the check for backward flow has nothing to report.
      s.links.back().label = " 冷却水回水 ";
    };
  };
  run({
      {"a return word on a flow link",
       labelled("flow"),
       {"连线「冷却水回水」(c->@out) 描述为回流/返料/旁路，kind 不能为 flow，应为 return/recycle/bypass"}},
      {"a return word on a return link", labelled("return"), {}},
      {"a return word on a transfer link", labelled("transfer"), {}},
      {"a flow link from the fourth unit to the second",
       [](Screen& s) {
         // Without explicit orders the place in the unit list counts: d is fourth and b second, so
         // d -> b runs backwards.
         s.units.push_back(testing::unit("d"));
         s.links.push_back(testing::link("c", "d"));
         s.links.push_back(testing::link("d", "b"));
       },
       {},
       {"连线 d->b 指向更靠前的工序，如属回流/返料建议将 kind 设为 return 或 recycle"}},
      {"the same link as recycle",
       [](Screen& s) {
         s.units.push_back(testing::unit("d"));
         s.links.push_back(testing::link("c", "d"));
         s.links.push_back(testing::link("d", "b", "recycle"));
       },
       {}},
      {"orders 5 and 2 run backwards",
       [](Screen& s) {
         // Explicit orders replace the place in the list: a comes first there, but 5 to 2 makes a
         // -> b run backwards.
         unit(s, 0).order = 5;
         unit(s, 1).order = 2;
       },
       {},
       {"连线 a->b 指向更靠前的工序，如属回流/返料建议将 kind 设为 return 或 recycle"}},
      {"a group takes its smallest member order",
       [](Screen& s) {
         s.units.push_back(testing::unit("d"));
         // g stands where its earliest member b stands, not where the first listed member c does,
         // so d -> g leads from fourth place back to second.
         s.groups = {testing::group("g", {"c", "b"})};
         s.links = {testing::link("a", "b"), testing::link("a", "c"), testing::link("c", "d"), testing::link("d", "g")};
       },
       {},
       {"连线 d->g 指向更靠前的工序，如属回流/返料建议将 kind 设为 return 或 recycle"}},
      {"a return word with a backward flow gives both",
       [](Screen& s) {
         // c -> a goes from third place to first, and its label has a return word as well.
         s.links.push_back(testing::link("c", "a"));
         s.links.back().label = "返料";
       },
       {"连线「返料」(c->a) 描述为回流/返料/旁路，kind 不能为 flow，应为 return/recycle/bypass"},
       {"连线 c->a 指向更靠前的工序，如属回流/返料建议将 kind 设为 return 或 recycle"}},
  });
}

struct PointCase {
  model::PointDef point;
  // std::nullopt stands for a point without a finding.
  std::optional<std::string> message;
};

// The label decides the dimension and the unit must fit it. Kind count or state lifts the check,
// and a text value excuses a missing unit. A label of no known dimension is reported only for a
// number without a unit; text, booleans and null pass.
TEST(TopologyRules, T5PointUnitsFitTheirDimension) {
  using model::PointValue;
  // Takes the point by value, so each table row changes its own copy.
  auto with_kind = [](model::PointDef p, std::string kind) {
    p.kind = std::move(kind);
    return p;
  };
  // Labels, units and kinds are trimmed first, so " ℃ " and " state " work. pH may go without a
  // unit but refuses a wrong one. "单体压差" accepts V although it contains a word for pressure, and
  // "温度状态" needs no unit although it contains the word for temperature.
  const std::vector<PointCase> cases = {
      {point("p", "出口温度", "°C"), std::nullopt},
      {point("p", "出口温度", " ℃ "), std::nullopt},
      {point("p", "出口温度", "bar"), "设备「泵」 测点「出口温度」属于温度，单位「bar」与量纲不匹配"},
      {point("p", " 出口温度 ", ""), "设备「泵」 测点「出口温度」属于温度，缺少工程单位"},
      {point("p", "单体压差", "V"), std::nullopt},
      {point("p", "绝缘电阻", "MΩ"), std::nullopt},
      {point("p", "pH值", ""), std::nullopt},
      {point("p", "PH值", ""), std::nullopt},
      {point("p", "pH值", "mg/L"), "设备「泵」 测点「pH值」属于pH，单位「mg/L」与量纲不匹配"},
      {point("p", "产量", ""), std::nullopt},
      {point("p", "产量", "件"), std::nullopt},
      {point("p", "温度状态", "", 1.0), std::nullopt},
      {point("p", "温度", "", PointValue("高")), std::nullopt},
      {with_kind(point("p", "出口温度", "bar"), "count"), std::nullopt},
      {with_kind(point("p", "出口温度", ""), " state "), std::nullopt},
      {point("p", "备注", "", 1.5),
       "设备「泵」 数值测点「备注」缺少工程单位（若为计数或状态请设 kind='count'/'state'）"},
      {point("p", "备注", "", PointValue("a")), std::nullopt},
      {point("p", "备注", "", PointValue(true)), std::nullopt},
      {point("p", "备注", "", PointValue(PointValue::Null{})), std::nullopt},
      {point("p", "备注"), std::nullopt},
      {point("p", "备注", "x", 1.5), std::nullopt},
  };
  for (const PointCase& c : cases) {
    // The second argument names the owner and is placed at the front of the message; the unit and
    // link checks below show the prefixes that topology_check() passes.
    EXPECT_EQ(check_point_units(c.point, "设备「泵」"), c.message) << c.point.label << " / " << c.point.unit;
  }
}

TEST(TopologyRules, T5ReportsOwnersAndMissingPoints) {
  run({
      {"unit and link prefixes",
       [](Screen& s) {
         // Unit points are reported before link points. A link is named by its trimmed label or,
         // without one, by its index: the added c -> @out is links[2] and appears as 「2」.
         unit(s, 1).points = {point("p2", "出口温度")};
         s.links.push_back(testing::link("c", "@out"));
         s.links[1].label = " 回线 ";
         s.links[1].kind = "return";
         s.links[1].points = {point("p3", "流量", "bar")};
         s.links[2].points = {point("p4", "流量", "bar")};
       },
       {"设备「设备b」 测点「出口温度」属于温度，缺少工程单位",
        "连线「回线」 测点「流量」属于流量，单位「bar」与量纲不匹配",
        "连线「2」 测点「流量」属于流量，单位「bar」与量纲不匹配"}},
      {"no points at all",
       [](Screen& s) { unit(s, 0).points.clear(); },
       {},
       {"整张画面没有任何测点，建议为关键设备补齐就地工艺参数"}},
      {"a link point is a point",
       [](Screen& s) {
         // Removes the only unit point, so the point on the link alone must prevent the warning
         // about a screen without points.
         unit(s, 0).points.clear();
         s.links[0].points = {point("p9", "流量", "m3/h")};
       },
       {}},
  });
}

// Status, verdict and phase are separate: a status must come from a fixed set of words, a verdict
// must be ok, ng or pending in exactly that case, and a phase may be free text.
TEST(TopologyRules, T6KeepsTheStateKindsApart) {
  // The same breaker is judged by the screen it is on. An electrical screen wants position words
  // such as closed, and a process screen treats it as an ordinary unit and refuses them. Padding
  // around the status is ignored.
  auto breaker = [](std::string archetype, std::string status) {
    return [=](Screen& s) {
      s.archetype = archetype;
      unit(s, 1).kind = "breaker";
      unit(s, 1).status = status;
    };
  };
  run({
      {"an electrical breaker with a run word",
       breaker("electrical", "run"),
       {"电气开关「设备b」使用了非电气位置词 status='run'，应为 closed/open/racked_out"}},
      {"an electrical breaker closed", breaker("electrical", " closed "), {}},
      {"a process breaker closed",
       breaker("process", "closed"),
       {"普通设备「设备b」误用了电气分合词 status='closed'，应使用运行状态词"}},
      {"a pump with a Chinese status",
       [](Screen& s) { unit(s, 0).status = "运行"; },
       {"设备「设备a」的 status='运行' 不在标准运行状态词内（工艺阶段请写到 phase 字段，产品判定写到 verdict 字段）"}},
      {"an empty status",
       [](Screen& s) { unit(s, 0).status = " "; },
       {"设备「设备a」的 status='' 不在标准运行状态词内（工艺阶段请写到 phase 字段，产品判定写到 verdict 字段）"}},
      {"a verdict in upper case",
       [](Screen& s) { unit(s, 2).verdict = "OK"; },
       {"设备「设备c」的 verdict='OK' 仅允许 ok/ng/pending"}},
      {"a known verdict and a free phase",
       [](Screen& s) {
         unit(s, 2).verdict = "ng";
         unit(s, 2).phase = "保温";
       },
       {}},
  });
}

// Channels and boundary terminals are checked by different standards. A channel refuses only
// incompatible media, while a terminal other than @in refuses any two different ones.
TEST(TopologyRules, T7KeepsMediaApart) {
  run({
      {"water and power on one channel",
       [](Screen& s) {
         s.links = {medium_link("a", "b", "water"), medium_link("a", "b", "power"), testing::link("b", "c")};
       },
       {"通道 a->b 混接了不相容介质：power, water"}},
      {"water and power in opposite directions",
       [](Screen& s) {
         // Each direction is a channel of its own, so a -> b and b -> a do not mix. The second
         // link has kind return because T4 would warn about a flow back to a.
         s.links = {medium_link("a", "b", "water"), medium_link("b", "a", "power", "return"),
                    medium_link("b", "c", "water")};
       },
       {}},
      {"steam with water, gas with air",
       [](Screen& s) {
         // Steam with water and gas with air are compatible on one channel.
         s.links = {medium_link("a", "b", "water"), medium_link("a", "b", "steam"), medium_link("b", "c", "gas"),
                    medium_link("b", "c", "air")};
       },
       {}},
      {"@in is exempt",
       [](Screen& s) {
         s.links.push_back(medium_link("@in", "a", "water"));
         s.links.push_back(medium_link("@in", "b", "steam"));
       },
       {}},
      {"@src mixes, also with signal, terminals before channels",
       [](Screen& s) {
         // The padded names all mean @src, which therefore has three media. Its channel to c
         // carries water and signal without a finding, although the terminal itself is reported.
         // Media are listed in sorted order, and @a has a single medium and passes.
         s.links.push_back(medium_link("@src", "c", "water"));
         s.links.push_back(medium_link(" @src", "b", "steam"));
         s.links.push_back(medium_link("@src ", "c", "signal"));
         s.links.push_back(medium_link("c", "@drain", "gas"));
         s.links.push_back(medium_link("c", "@drain", "water"));
         s.links.push_back(medium_link("@a", "c", "water"));
       },
       {"边界端子 @drain 混接了不同介质：gas, water", "边界端子 @src 混接了不同介质：signal, steam, water",
        "通道 c->@drain 混接了不相容介质：gas, water"}},
  });
}

// A control must be an object, may not contain write fields, and should ask for confirmation when
// its action is start or estop. Only the missing confirmation is a warning.
TEST(TopologyRules, T8ControlsOnlyDemonstrate) {
  auto controls = [](json::Array list) {
    // `list` is captured by value, as the returned function is run later from the case table.
    return [list](Screen& s) { s.panels.extra.insert_or_assign("controls", list); };
  };
  auto control = [](std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Object o;
    for (const auto& [k, v] : members) o.insert_or_assign(k, v);
    return json::Value(std::move(o));
  };
  // confirm must be the boolean true; the string "true" does not count. A write field is refused
  // for being present, even when its value is null. A control without a label is named by its
  // index, so the second one is 「1」. A `controls` entry that is not an array gives no finding.
  run({
      {"a text control", controls({"启泵", control({{"label", "停泵"}})}), {"panels.controls[0] 必须是对象"}},
      {"start without confirm",
       controls({control({{"label", "启泵"}, {"action", "start"}})}),
       {},
       {"控制按钮「启泵」建议设 confirm: true 以启用二次确认提示"}},
      {"confirm as the string true",
       controls({control({{"label", "启泵"}, {"action", "start"}, {"confirm", "true"}})}),
       {},
       {"控制按钮「启泵」建议设 confirm: true 以启用二次确认提示"}},
      {"confirmed", controls({control({{"label", "启泵"}, {"action", "start"}, {"confirm", true}})}), {}},
      {"another action", controls({control({{"label", "复位"}, {"action", "reset"}})}), {}},
      {"write keys listed in their order, the index as name",
       controls({control({}), control({{"zentra_write", 1}, {"write_tag", nullptr}, {"action", "estop"}})}),
       {"控制按钮「1」包含禁止的写入字段：write_tag, zentra_write（只允许演示控制）"},
       {"控制按钮「1」建议设 confirm: true 以启用二次确认提示"}},
      {"controls as an object", [](Screen& s) { s.panels.extra.insert_or_assign("controls", json::Object{}); }, {}},
  });
}

// Runs the check twice on the same screen, so any change of order between runs would show. Only
// the start and end of the text are spelled out, enough to see the keys in sorted order from
// errors to warnings.
TEST(TopologyReportJson, ValueFormHasSortedKeysAndIsStable) {
  Screen s = clean();
  s.units[0].points.clear();
  s.units[1].status = "运行";
  const std::string once = json::to_compact(json::to_value(topology_check(s)));
  EXPECT_EQ(once, json::to_compact(json::to_value(topology_check(s))));
  EXPECT_TRUE(once.starts_with(
      "{\"errors\":[\"设备「设备b」的 status='运行' 不在标准运行状态词内（工艺阶段请写到 phase 字段，产品判定写到 "
      "verdict 字段）\"],\"ok\":false,\"rules\":[{\"findings\":[],\"id\":\"T1\",\"name\":\"独立机群不连物流\","
      "\"status\":\"pass\"},"))
      << once;
  // One warning (T5) and one failure (T6) give (600 + 70) / 8 = 83.75, rounded to 84.
  EXPECT_TRUE(once.ends_with("],\"score\":84,\"warnings\":[\"整张画面没有任何测点，建议为关键设备补齐就地工艺参数\"]}"))
      << once;
}

}  // namespace
}  // namespace vexa::design
