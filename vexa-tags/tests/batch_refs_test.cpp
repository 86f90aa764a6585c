/*
 * Tests the index from tag names to the places that use them, and the deletion check built on the
 * same project data. Each test fills a small Project with the sample helpers, builds the index and
 * compares the entries or just their location texts. Order and repeats matter throughout, because
 * the lists are compared as vectors. The location texts are shown to users and are pinned word for
 * word.
 */
#include "vexa-tags/src/batch_refs.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-tags/tests/project_sample.hpp"

namespace vexa::tags::batch {
namespace {

using model::AlarmCondition;
using model::HistoryMode;
using namespace vexa::tags::testing;
using Kind = TagReferenceKind;

// The tags are passed first, but their formulas are scanned after the screens.
ReferenceIndex index_of(const Project& p) { return tag_references(p.tags, p.screens, p.alarms, p.history, p.oee); }

// Copies the span into a vector so that it can be compared with an expected list.
std::vector<TagReference> refs(const ReferenceIndex& index, std::string_view name) {
  const std::span<const TagReference> r = references_of(index, name);
  return {r.begin(), r.end()};
}

// Returns copies of the texts, so a caller may pass a temporary index, as `locations(index_of(p),
// "T")` does.
std::vector<std::string> locations(const ReferenceIndex& index, std::string_view name) {
  std::vector<std::string> out;
  for (const TagReference& r : references_of(index, name)) out.push_back(r.location);
  return out;
}

// One name used in every kind of place: the entries keep the scan order
// (screens, calc tags, alarm rules, history groups, OEE equipment).
TEST(TagReferences, EveryKindOfPlaceInScanOrder) {
  // X occurs twice in rule r1, as monitored tag and in the snapshot list, but yields one entry
  // there; r2 monitors Z and so lists X as a snapshot tag. Within a unit the points come before
  // the status tag, and both have the same kind.
  Project p;
  p.tags = {io_tag("X"), calc_tag("Sum", "X + 1", "总流量")};
  p.screens = {screen("s1", "一号画面", {unit("u1", "1#泵", {bound_point("出口压力", "X")}, "X")},
                      {link("P101", "T201", "主管", {bound_point("流量", "X")})})};
  p.alarms = {alarm_rule("r1", "高压", "X", AlarmCondition::kHigh, 80, {"Y", "X"}),
              alarm_rule("r2", "联锁", "Z", AlarmCondition::kLow, 1, {"X"})};
  p.history = {history_group("h1", "工艺组", {"X"})};
  p.oee = {equipment("e1", "包装机")};
  p.oee[0].run_tag = "X";
  const std::vector<TagReference> expected = {
      {Kind::kScreenUnitPoint, "s1", "一号画面", "设备「1#泵」· 测点「出口压力」"},
      {Kind::kScreenUnitPoint, "s1", "一号画面", "设备「1#泵」· 运行状态点"},
      {Kind::kScreenLinkPoint, "s1", "一号画面", "管线 #1「主管」· 测点「流量」"},
      {Kind::kCalcTag, "Sum", "Sum（总流量）", "计算公式：X + 1"},
      {Kind::kAlarmRule, "r1", "高压", "报警监控点（高于上限 (>) 80）"},
      {Kind::kAlarmRule, "r2", "联锁", "报警触发快照关联点"},
      {Kind::kHistoryGroup, "h1", "工艺组", "历史归档组（变化记录 · 保留 90 天）"},
      {Kind::kOeeConfig, "e1", "包装机", "设备统计 · 运行信号点"},
  };
  // Only X is a tag of this project with references; Y and Z appear in alarm rules alone and still
  // get keys.
  const ReferenceIndex index = index_of(p);
  EXPECT_EQ(refs(index, "X"), expected);
  // Names nobody carries as a tag are indexed all the same; names in byte order.
  std::vector<std::string> keys;
  for (const auto& [name, list] : index) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"X", "Y", "Z"}));
}

// Spaces, tabs and U+3000 around a reference are dropped before it is indexed, and a text that is
// blank after that makes no entry. That leaves two keys, FT101 and ft101, which differ in case and
// stay apart.
TEST(TagReferences, ReferenceTextsAreTrimmedAndCaseSensitive) {
  Project p;
  p.screens = {screen("s1", "画面",
                      {unit("u1", "泵",
                            {
                                bound_point("a", " FT101\u3000"),
                                bound_point("b", "ft101"),
                                bound_point("c", std::nullopt),
                                bound_point("d", ""),
                                bound_point("e", " \t\u3000"),
                            },
                            "  ")})};
  p.alarms = {alarm_rule("r1", "规则", "\u3000", AlarmCondition::kHigh, 1, {"", " FT101"})};
  p.history = {history_group("h1", "组", {" ", "FT101 "})};
  p.oee = {equipment("e1", "机")};
  p.oee[0].stop_tag = " ";
  const ReferenceIndex index = index_of(p);
  EXPECT_EQ(locations(index, "FT101"), (std::vector<std::string>{"设备「泵」· 测点「a」", "报警触发快照关联点",
                                                                 "历史归档组（变化记录 · 保留 90 天）"}));
  EXPECT_EQ(locations(index, "ft101"), (std::vector<std::string>{"设备「泵」· 测点「b」"}));
  EXPECT_EQ(index.size(), 2u);
}

// Uses are not merged within a unit: two points and the status tag on I1 are three places to
// correct, so three entries.
TEST(TagReferences, UnitPointsTwiceAndStatusTagGiveThreeEntries) {
  Project p;
  p.screens = {screen("s1", "画面", {unit("u1", "2#泵", {bound_point("A相", "I1"), bound_point("B相", "I1")}, "I1")})};
  EXPECT_EQ(
      locations(index_of(p), "I1"),
      (std::vector<std::string>{"设备「2#泵」· 测点「A相」", "设备「2#泵」· 测点「B相」", "设备「2#泵」· 运行状态点"}));
}

// The first link has no points but still takes number 1, so X is found in link 2. A link without a
// name is shown by its two ends, while a given name is shown with its spaces.
TEST(TagReferences, LinksAreNumberedInDocumentOrderWithOrWithoutPoints) {
  Project p;
  p.screens = {screen("s1", "画面", {},
                      {
                          link("A", "B", "", {}),
                          link("P101", "T201", "", {bound_point("流量", "X")}),
                          link("T201", "V1", " 回流 ", {bound_point("温度", "Y")}),
                      })};
  const ReferenceIndex index = index_of(p);
  const std::vector<TagReference> x = refs(index, "X");
  ASSERT_EQ(x.size(), 1u);
  EXPECT_EQ(x[0].kind, Kind::kScreenLinkPoint);
  EXPECT_EQ(x[0].location, "管线 #2「P101→T201」· 测点「流量」");
  EXPECT_EQ(locations(index, "Y"), (std::vector<std::string>{"管线 #3「 回流 」· 测点「温度」"}));
}

// A formula gives one entry per tag however often it names it: FT1 occurs twice in Sum and is
// listed once, with the formula trimmed. The incomplete formula "FT1 +" adds nothing, and function
// names such as max are not taken for tags. The keys left are FT1, A and B.
TEST(TagReferences, CalcTagFormulas) {
  Project p;
  p.tags = {
      calc_tag("Sum", "  FT1 + FT1 * 2 ", "总流量"),
      calc_tag("Mix", "max(B, A) + abs(B)"),
      calc_tag("Broken", "FT1 +"),
      io_tag("Io"),
  };
  p.tags.back().expression = "FT1";  // only calc tags' formulas count
  const ReferenceIndex index = index_of(p);
  EXPECT_EQ(refs(index, "FT1"),
            (std::vector<TagReference>{{Kind::kCalcTag, "Sum", "Sum（总流量）", "计算公式：FT1 + FT1 * 2"}}));
  EXPECT_EQ(refs(index, "A"),
            (std::vector<TagReference>{{Kind::kCalcTag, "Mix", "Mix", "计算公式：max(B, A) + abs(B)"}}));
  EXPECT_EQ(refs(index, "B").size(), 1u);
  EXPECT_FALSE(index.contains("max"));
  EXPECT_EQ(index.size(), 3u);
}

// Thresholds are written without an exponent and without needless decimals: 80.0 as 80, 1e-7 as
// 0.0000001.
TEST(TagReferences, AlarmLocationsByConditionAndThreshold) {
  struct Case {
    AlarmCondition condition;
    double threshold;
    const char* location;
  };
  const Case cases[] = {
      {AlarmCondition::kHigh, 80.0, "报警监控点（高于上限 (>) 80）"},
      {AlarmCondition::kLow, 0.5, "报警监控点（低于下限 (<) 0.5）"},
      {AlarmCondition::kEqual, -3.0, "报警监控点（等于 (=) -3）"},
      {AlarmCondition::kNotEqual, 1e-7, "报警监控点（不等于 (!=) 0.0000001）"},
      {AlarmCondition::kHigh, 1e16, "报警监控点（高于上限 (>) 10000000000000000）"},
  };
  for (const Case& c : cases) {
    Project p;
    p.alarms = {alarm_rule("r", "规则", "T", c.condition, c.threshold)};
    EXPECT_EQ(locations(index_of(p), "T"), (std::vector<std::string>{c.location})) << c.location;
  }
}

// The snapshot list is compared with the monitored tag after trimming, so "T1 " is skipped next to
// " T1". Repeats of other tags are kept: T2 gives two entries.
TEST(TagReferences, SnapshotTagsSkipTheMonitoredTagOnly) {
  Project p;
  p.alarms = {alarm_rule("r1", "规则", " T1", AlarmCondition::kHigh, 1, {"T1 ", "T2", "T2"})};
  const ReferenceIndex index = index_of(p);
  EXPECT_EQ(locations(index, "T1"), (std::vector<std::string>{"报警监控点（高于上限 (>) 1）"}));
  EXPECT_EQ(locations(index, "T2"), (std::vector<std::string>{"报警触发快照关联点", "报警触发快照关联点"}));
}

// Disabled groups and equipment keep their references, so they count like enabled ones. One tag in
// all five roles of an equipment gives five entries, one for each role, in a fixed order.
TEST(TagReferences, HistoryGroupsAndEquipmentCountWhenDisabled) {
  Project p;
  p.history = {history_group("h1", "定时组", {"T1", "T1"}, HistoryMode::kPeriodic, 7)};
  p.history[0].enabled = false;
  p.oee = {equipment("e1", "灌装机")};
  p.oee[0].enabled = false;
  p.oee[0].run_tag = "S";
  p.oee[0].stop_tag = "S";
  p.oee[0].alarm_tag = "S";
  p.oee[0].output_tag = "S";
  p.oee[0].reject_tag = "S";
  const ReferenceIndex index = index_of(p);
  EXPECT_EQ(locations(index, "T1"), (std::vector<std::string>(2, "历史归档组（定时记录 · 保留 7 天）")));
  EXPECT_EQ(locations(index, "S"),
            (std::vector<std::string>{"设备统计 · 运行信号点", "设备统计 · 停机信号点", "设备统计 · 报警信号点",
                                      "设备统计 · 产量计数器点", "设备统计 · 不良数点"}));
  EXPECT_EQ(refs(index, "S")[0].target_name, "灌装机");
}

TEST(DeleteCheck, BlockedWhileReferencedAndLookedUpExactly) {
  Project p;
  p.tags = {io_tag("T1"), io_tag("Free"), calc_tag("C", "T1 * 2")};
  p.alarms = {alarm_rule("r1", "规则", "T1", AlarmCondition::kHigh, 1)};
  // The two references are the formula of C and the alarm rule.
  const TagImpact used = delete_check("T1", p.tags, p.screens, p.alarms, p.history, p.oee);
  EXPECT_TRUE(used.blocked);
  EXPECT_EQ(used.action, "delete");
  EXPECT_EQ(used.reason, "变量「T1」正在被 2 处引用，禁止直接删除，请先解除引用");
  EXPECT_EQ(used.references.size(), 2u);

  const TagImpact free = delete_check("Free", p.tags, p.screens, p.alarms, p.history, p.oee);
  EXPECT_FALSE(free.blocked);
  EXPECT_EQ(free.reason, "变量「Free」未被任何画面、计算点、报警规则、历史归档或设备统计引用，可安全删除");
  EXPECT_TRUE(free.references.empty());

  // The name asked for is not trimmed, although references are: " T1" finds nothing, while "T1" is
  // blocked.
  const TagImpact spaced = delete_check(" T1", p.tags, p.screens, p.alarms, p.history, p.oee);
  EXPECT_FALSE(spaced.blocked);
  EXPECT_EQ(spaced.tag, " T1");
  EXPECT_TRUE(spaced.references.empty());
}

// Pins the member names, their order and the snake_case kind. The quote in the rule name must come
// out escaped, and Chinese text as plain UTF-8.
TEST(DeleteCheck, CompactJsonForm) {
  Project p;
  p.alarms = {alarm_rule("r1", "高\"压", "T1", AlarmCondition::kHigh, 80)};
  const TagImpact impact = delete_check("T1", p.tags, p.screens, p.alarms, p.history, p.oee);
  EXPECT_EQ(core::json::to_compact(impact, core::NumberForm::kApi),
            R"({"tag":"T1","action":"delete","blocked":true,)"
            R"("reason":"变量「T1」正在被 1 处引用，禁止直接删除，请先解除引用",)"
            R"("references":[{"kind":"alarm_rule","target_id":"r1","target_name":"高\"压",)"
            R"("location":"报警监控点（高于上限 (>) 80）"}]})");
}

}  // namespace
}  // namespace vexa::tags::batch
