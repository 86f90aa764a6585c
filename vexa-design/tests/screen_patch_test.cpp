/*
 * Applies lists of JSON edit operations to one small screen and checks the screen that results or
 * the exact error. base() builds the starting screen, ops() turns literal JSON into the operation
 * array, and apply_patch_ops returns a new screen or a single error. The success cases edit a
 * second base() by hand and compare. The last test calls the array helpers for ids and links
 * directly, on raw JSON that need not form a valid screen.
 */
#include "vexa-design/src/screen_patch.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-design/tests/layout_fixtures.hpp"

namespace vexa::design {
namespace {

namespace json = core::json;
using model::Screen;

model::PointDef point(std::string id, std::string label) {
  model::PointDef p;
  p.id = std::move(id);
  p.label = std::move(label);
  return p;
}

// Pump a and valve c in parallel group g, tank b between them; a flow link
// a->b with a point, a return b->a, a flow b->c; one zone; three panel keys.
Screen base() {
  Screen s = testing::screen(testing::units({"a", "b", "c"}),
                             {testing::link("a", "b"), testing::link("b", "a", "return"), testing::link("b", "c")},
                             {testing::group("g", {"a", "c"})});
  // The cases address these by position: units[0] is a, units[1] is b, links[0] is a->b, links[1]
  // is the return b->a and links[2] is b->c. Reordering them here changes what the cases below
  // expect.
  s.units[0].kind = "pump";
  s.units[0].points = {point("pa", "压力")};
  s.units[1].kind = "tank";
  s.units[1].status_tag = "B.Run";
  s.links[0].points = {point("la", "流量")};
  s.zones = {testing::zone("z1", "区域")};
  s.panels.kpis = {model::KpiItem{"产量", std::nullopt, std::nullopt, "件"}};
  s.panels.trend = model::TrendConfig{"趋势", {"pa"}};
  s.panels.table = model::TableConfig{"表", {"列"}, {}};
  return s;
}

// Text that does not parse is reported, but valid JSON of another kind quietly becomes an empty
// list, which apply_patch_ops refuses as an empty operation list.
json::Array ops(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v && v->kind() == json::Kind::kArray ? v->as_array() : json::Array{};
}

// `ops` is the JSON text of a whole operation list and `message` the complete error text, compared
// for equality.
struct FailCase {
  std::string_view ops;
  std::string_view message;
};

TEST(ApplyPatchOps, FaultsGiveOneMessage) {
  const Screen s = base();
  EXPECT_EQ(apply_patch_ops(s, {}).error().message(), "ops 必须是非空操作列表");
  // The cases follow the stages of a patch. Faults in an operation's own shape come first and
  // mostly carry its zero-based index: two good set_meta before `[]` give ops[2]. A missing or
  // non-string op is reported as '', and " Set_Meta " is trimmed but keeps its case, so it matches
  // no operation. Next come faults met when the patched JSON is read back as a Screen, then those
  // of model validation, where several messages are joined by "；".
  const std::vector<FailCase> cases = {
      {R"([{"op":"set_meta"},{"op":"set_meta"},[]])", "ops[2] 必须是对象"},
      {R"([{"title":"x"}])", "不支持的局部修改操作：''"},
      {R"([{"op":5}])", "不支持的局部修改操作：''"},
      {R"([{"op":" Set_Meta "}])", "不支持的局部修改操作：'Set_Meta'"},
      {R"([{"op":"set_zones","zones":{}}])", "ops[0] zones 必须是数组"},
      {R"([{"op":"set_meta"},{"op":"set_panels","panels":[]}])", "ops[1] panels 必须是对象"},
      {R"([{"op":"set_panels"}])", "ops[0] panels 必须是对象"},
      {R"([{"op":"upsert_unit","unit":"a"}])", "ops[0] upsert_unit 缺少 unit 对象"},
      {R"([{"op":"upsert_unit","unit":{"id":"  ","name":"x"}}])", "ops[0] upsert_unit 缺少 unit.id"},
      {R"([{"op":"remove_unit","id":7}])", "ops[0] remove_unit 缺少 id"},
      {R"([{"op":"upsert_group"}])", "ops[0] upsert_group 缺少 group 对象"},
      {R"([{"op":"upsert_group","group":{"kind":"cell","members":["a"]}}])", "ops[0] upsert_group 缺少 group.id"},
      {R"([{"op":"upsert_link","link":null}])", "ops[0] upsert_link 缺少 link 对象"},
      {R"([{"op":"upsert_link","link":{"from":"a","to":" "}}])", "ops[0] upsert_link 缺少 from/to"},
      {R"([{"op":"bind_tags","tags":["pa"]}])", "ops[0] tags 必须是 {point_id: tag} 映射"},
      {R"([{"op":"set_meta","title":5}])", "局部修改后结构反序列化失败：invalid type: integer `5`, expected a string"},
      {R"([{"op":"upsert_unit","unit":{"id":"d"}}])", "局部修改后结构反序列化失败：missing field `name`"},
      {R"([{"op":"upsert_unit","unit":{"id":"a","order":"1"}}])",
       "局部修改后结构反序列化失败：invalid type: string \"1\", expected i32"},
      {R"([{"op":"set_meta","archetype":"bogus"}])", "局部修改后模型校验失败：archetype 无效：'bogus'"},
      {R"([{"op":"set_meta","title":"","theme":"blue"}])",
       "局部修改后模型校验失败：title 必填且不超过 60 字；canvas.theme 只支持 'dark' 或 'light'"},
      {R"([{"op":"upsert_group","group":{"id":"g","kind":"parallel"}}])",
       "局部修改后模型校验失败：组 g 的 members 必须是非空数组"},
      {R"([{"op":"remove_unit","id":"a"},{"op":"remove_unit","id":"c"}])",
       "局部修改后模型校验失败：组 g 的 members 必须是非空数组"},
  };
  for (const FailCase& c : cases) {
    const auto result = apply_patch_ops(s, ops(c.ops));
    // Must stop the test here, because the checks below read the error, which a successful result
    // does not hold.
    ASSERT_FALSE(result.has_value()) << c.ops;
    EXPECT_EQ(result.error().message(), c.message) << c.ops;
    EXPECT_EQ(result.error().kind(), core::ErrorKind::kInvalid) << c.ops;
  }
}

// The first two operations would succeed by themselves; the unknown third makes the whole call
// fail, so the caller gets the error and no half-patched screen.
TEST(ApplyPatchOps, AFailingOperationDiscardsTheEarlierOnes) {
  const Screen s = base();
  const Screen before = s;
  const auto result = apply_patch_ops(
      s, ops(R"([{"op":"set_meta","title":"新"},{"op":"upsert_unit","unit":{"id":"b","name":"新罐"}},{"op":"x"}])"));
  EXPECT_EQ(result.error().message(), "不支持的局部修改操作：'x'");
  EXPECT_EQ(s, before);
}

// `expected_change` makes by hand, on a fresh base(), the edit that `ops` should cause; an empty
// lambda means the operation changes nothing and is still no error.
struct PatchCase {
  const char* name;
  std::string_view ops;
  std::function<void(Screen&)> expected_change;
};

TEST(ApplyPatchOps, OperationsChangeWhatTheyName) {
  const std::vector<PatchCase> cases = {
      {"set_meta with only theme, op padded", R"([{"op":" set_meta ","theme":"light"}])",
       [](Screen& s) { s.canvas.theme = "light"; }},
      {"set_meta fields", R"([{"op":"set_meta","title":"新画面","subtitle":"副","scope":"范围","assumptions":["假设"],
          "questions":[{"q":1}],"archetype":"assembly"}])",
       [](Screen& s) {
         s.title = "新画面";
         s.subtitle = "副";
         s.scope = "范围";
         s.assumptions = {"假设"};
         json::Object q;
         // Questions are held as raw JSON, so the object is kept with its integer value.
         q.insert_or_assign("q", 1);
         s.questions = {json::Value(std::move(q))};
         s.archetype = "assembly";
       }},
      {"set_zones without zones", R"([{"op":"set_zones"}])", [](Screen& s) { s.zones.clear(); }},
      {"set_zones", R"([{"op":"set_zones","zones":[{"id":"z9","name":"新区","archetype":"fleet"}]}])",
       [](Screen& s) {
         s.zones = {testing::zone("z9", "新区")};
         // A zone key that the model does not declare is kept in `extra` and not dropped.
         s.zones[0].extra.insert_or_assign("archetype", "fleet");
       }},
      {"set_panels with only kpis", R"([{"op":"set_panels","panels":{"kpis":[{"label":"能耗","unit":"kWh"}]}}])",
       [](Screen& s) {
         // Only the named panel is replaced; the trend and table from base() must survive.
         s.panels.kpis = {model::KpiItem{"能耗", std::nullopt, std::nullopt, "kWh"}};
       }},
      {"set_panels adds unknown keys", R"([{"op":"set_panels","panels":{"controls":[]}}])",
       [](Screen& s) { s.panels.extra.insert_or_assign("controls", json::Array{}); }},
      {"upsert_unit merges into an existing unit", R"([{"op":"upsert_unit","unit":{"id":" a ","name":"新泵","x":1}}])",
       [](Screen& s) {
         // The lookup trims " a " and finds unit a, then the given keys are laid over it. Its kind
         // and points stay because the operation does not name them, and the undeclared x goes to
         // `extra`.
         s.units[0].id = " a ";  // stored as given
         s.units[0].name = "新泵";
         s.units[0].extra.insert_or_assign("x", 1);
       }},
      {"upsert_unit replaces the point list", R"([{"op":"upsert_unit","unit":{"id":"a","points":[]}}])",
       [](Screen& s) { s.units[0].points.clear(); }},
      {"upsert_unit appends a new unit with defaults", R"([{"op":"upsert_unit","unit":{"id":"d","name":"新设备"}}])",
       [](Screen& s) {
         // Only id and name are given, so the other fields must equal those of a
         // default-constructed Unit.
         model::Unit d;
         d.id = "d";
         d.name = "新设备";
         s.units.push_back(d);
       }},
      {"remove_unit removes its links and memberships", R"([{"op":"remove_unit","id":"a"}])",
       [](Screen& s) {
         // Both links between a and b go, whichever end a is on, leaving b->c. Group g stays, with
         // c as its one member.
         s.units.erase(s.units.begin());
         s.groups[0].members = {"c"};
         s.links = {testing::link("b", "c")};
       }},
      {"remove_unit of no unit", R"([{"op":"remove_unit","id":"zz"}])", [](Screen&) {}},
      {"remove_unit twice, then the emptied group",
       R"([{"op":"remove_unit","id":"a"},{"op":"remove_unit","id":"c"},{"op":"remove_group","id":" g "}])",
       [](Screen& s) {
         // After the second removal group g is empty, which validation refuses, as the fault table
         // shows for the same two operations alone. Here remove_group follows, so validation must
         // wait until the list has run. The braces copy b before the old vector is replaced.
         s.units = {s.units[1]};
         s.groups.clear();
         s.links.clear();
       }},
      {"upsert_group replaces the whole group",
       R"([{"op":"upsert_group","group":{"id":"g","kind":"cell","members":["b"]}}])",
       [](Screen& s) { s.groups[0] = testing::group("g", {"b"}, "cell"); }},
      {"upsert_group appends",
       R"([{"op":"upsert_group","group":{"id":"g2","kind":"train","members":["a","b"],"note":""}}])",
       [](Screen& s) {
         s.groups.push_back(testing::group("g2", {"a", "b"}, "train"));
         s.groups.back().note = "";
       }},
      {"remove_group of a blank id", R"([{"op":"remove_group"}])", [](Screen&) {}},
      {"upsert_link without kind replaces the flow link",
       R"([{"op":"upsert_link","link":{"from":"a","to":"b","label":"新"}}])",
       [](Screen& s) {
         // The link is replaced whole, not merged as a unit is, so its point `la` is gone. A
         // missing kind counts as flow, which is why this link is chosen.
         s.links[0] = testing::link("a", "b");
         s.links[0].label = "新";
       }},
      {"upsert_link with kind return appends", R"([{"op":"upsert_link","link":{"from":"a","to":"b","kind":"return"}}])",
       [](Screen& s) { s.links.push_back(testing::link("a", "b", "return")); }},
      {"upsert_link with a padded kind appends",
       R"([{"op":"upsert_link","link":{"from":"a","to":"b","kind":" flow"}}])",
       [](Screen& s) { s.links.push_back(testing::link("a", "b", " flow")); }},
      {"remove_link without kind, one direction only", R"([{"op":"remove_link","from":"a","to":"b"}])",
       [](Screen& s) { s.links.erase(s.links.begin()); }},
      {"remove_link of another kind", R"([{"op":"remove_link","from":"b","to":"a","kind":"bypass"}])", [](Screen&) {}},
      {"remove_link of its kind", R"([{"op":"remove_link","from":"b","to":"a","kind":" return "}])",
       [](Screen& s) { s.links.erase(s.links.begin() + 1); }},
      {"remove_link with a blank kind", R"([{"op":"remove_link","from":"b","to":"a","kind":" "}])",
       [](Screen& s) { s.links.erase(s.links.begin() + 1); }},
      {"bind_tags trims names and ignores other values",
       R"([{"op":"bind_tags","tags":{"pa":" T1 ","la":"T2","zz":"T3","pb":5}}])",
       [](Screen& s) {
         // One map serves the points of units and of links. "zz" names no point and 5 is not a
         // string, so neither has an effect.
         s.units[0].points[0].tag = "T1";
         s.links[0].points[0].tag = "T2";
       }},
      {"bind_tags status tags",
       R"([{"op":"bind_tags","unit_status_tags":{"a":" A.Run ","b":{"status_map":{"1":"run"}},"c":5}}])",
       [](Screen& s) {
         // A string sets the status tag and an object supplies the status map. Unit b keeps its
         // B.Run tag, and the number given for c is ignored.
         s.units[0].status_tag = "A.Run";
         s.units[1].status_map = {{"1", "run"}};
       }},
      {"bind_tags status tags as text", R"([{"op":"bind_tags","unit_status_tags":"a"}])", [](Screen&) {}},
  };
  for (const PatchCase& c : cases) {
    Screen expected = base();
    c.expected_change(expected);
    const auto result = apply_patch_ops(base(), ops(c.ops));
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    // The pretty text comes first for a readable difference; the comparison after it covers the
    // Screen's fields directly.
    EXPECT_EQ(model::serialize_screen_pretty(*result), model::serialize_screen_pretty(expected)) << c.name;
    EXPECT_EQ(*result, expected) << c.name;
  }
}

TEST(ScreenPatchArrays, MatchOnlyStringMembers) {
  json::Array items = ops(R"([{"id":"a"},{"id":"a "},"a",{"id":1},{"id":"a","x":2},{"from":"a","to":"b"}])");
  // Both objects whose id is exactly "a" go, not just the first. "a " stays because nothing is
  // trimmed, and the bare string and the numeric id stay because they hold no string id.
  screen_patch::remove_items_with_id(items, "a");
  EXPECT_EQ(items, ops(R"([{"id":"a "},"a",{"id":1},{"from":"a","to":"b"}])"));

  json::Array links = ops(R"([{"from":"a","to":"b"},{"from":"b","to":"c","kind":"return"},{"from":"c","to":"a"},
      {"from":"b","to":"c","kind":5},{"from":["a"],"to":"d"}])");
  // links[1] has the right ends but is a return. links[3] has kind 5, and a kind that is no string
  // counts as the default flow.
  EXPECT_EQ(screen_patch::find_link(links, "b", "c", "flow"), &links[3]);
  EXPECT_EQ(screen_patch::find_link(links, "b", "c", "return"), &links[1]);
  EXPECT_EQ(screen_patch::find_link(links, "c", "b", "return"), nullptr);
  // Without a kind, or with an empty one, the ends alone decide; a named kind must match too.
  EXPECT_TRUE(screen_patch::link_matches(links[1], "b", "c", std::nullopt));
  EXPECT_TRUE(screen_patch::link_matches(links[1], "b", "c", ""));
  EXPECT_FALSE(screen_patch::link_matches(links[1], "b", "c", "flow"));
  EXPECT_FALSE(screen_patch::link_matches(json::Value("b"), "b", "c", std::nullopt));
  // Removes links[0], which starts at "a", and links[2], which ends there. The link whose `from`
  // is the array ["a"] stays, since only string ends are compared.
  screen_patch::remove_links_touching(links, "a");
  EXPECT_EQ(links,
            ops(R"([{"from":"b","to":"c","kind":"return"},{"from":"b","to":"c","kind":5},{"from":["a"],"to":"d"}])"));
}

}  // namespace
}  // namespace vexa::design
