/*
 * Fixes the exact text and order of the messages validate_screen() returns for a screen. Nearly
 * every case starts from the valid base() screen, breaks or varies something in it and compares
 * the complete message list, so an extra message fails as surely as a lacking one. The tests go
 * from document fields to units, groups and links, which is also the order the messages come in.
 * Since links and groups refer to units by id, a change to a unit id can bring messages from those
 * parts too.
 */
#include "vexa-design/src/validate.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-model/tests/screen_sample.hpp"

namespace vexa::design {
namespace {

using model::Group;
using model::Link;
using model::PointDef;
using model::Screen;
using model::Unit;
using Messages = std::vector<std::string>;

// The default label is there so that a case about ids gets no message about a lacking label.
PointDef point(std::string id, std::string label = "L") {
  PointDef p;
  p.id = std::move(id);
  p.label = std::move(label);
  return p;
}

// Name and default kind pass their checks, so an added unit causes just the message its case is
// about.
Unit unit(std::string id, std::string kind = "pump", std::vector<PointDef> points = {}) {
  Unit u;
  u.id = std::move(id);
  u.name = "设备";
  u.kind = std::move(kind);
  u.points = std::move(points);
  return u;
}

// Medium and kind keep the model's defaults, which base() relies on being valid.
Link link(std::string from, std::string to) {
  Link l;
  l.from = std::move(from);
  l.to = std::move(to);
  return l;
}

Group group(std::string id, std::vector<std::string> members, std::string kind = "parallel") {
  Group g;
  g.id = std::move(id);
  g.kind = std::move(kind);
  g.members = std::move(members);
  return g;
}

// A valid document: two units, one point, one link.
Screen base() {
  Screen s;
  s.id = "s1";
  s.title = "画面";
  s.archetype = "process";
  // Later cases collide with these ids: point a is taken for the whole screen, and renaming p1 or
  // t1 leaves the link below without one of its ends.
  s.units = {unit("p1", "pump", {point("a")}), unit("t1", "tank")};
  s.links = {link("p1", "t1")};
  return s;
}

// An empty message list means that the changed screen must still be valid.
struct Case {
  const char* name;
  std::function<void(Screen&)> change;
  Messages messages;
};

// Each case changes its own fresh base(), so nothing carries over to the next one. EXPECT_EQ lets
// the remaining cases run after a failure, and the printed name tells which one failed.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Screen s = base();
    c.change(s);
    EXPECT_EQ(validate_screen(s), c.messages) << c.name;
  }
}

TEST(ValidateScreen, BaseAndSampleDocuments) {
  EXPECT_EQ(validate_screen(base()), Messages{});
  // The sample keeps an empty group to show that it is written as [].
  EXPECT_EQ(validate_screen(testing::sample_screen()), Messages{"组 g2 的 members 必须是非空数组"});
}

TEST(ValidateScreen, DocumentChecks) {
  // Sixty characters but 180 bytes in UTF-8, so the case that accepts it shows that the title
  // limit counts characters. One more letter makes 61 and fails.
  const std::string title60 = [] {
    std::string t;
    for (int i = 0; i < 60; ++i) t += "画";
    return t;
  }();
  // Blanks around id and archetype are accepted, while schema and canvas.theme must match exactly.
  // The id message quotes the text with its blanks, as in ' Tank '. The blank title includes
  // U+3000, so trimming has to cover more than ASCII blanks.
  run({
      {"other schema",
       [](Screen& s) { s.schema = "orvanta/screen-v2"; },
       {"schema 必须为 'orvanta/screen-v1'，当前是 'orvanta/screen-v2'"}},
      {"padded schema",
       [](Screen& s) { s.schema = " orvanta/screen-v1"; },
       {"schema 必须为 'orvanta/screen-v1'，当前是 ' orvanta/screen-v1'"}},
      {"padded id", [](Screen& s) { s.id = " s1 "; }, {}},
      {"upper-case id",
       [](Screen& s) { s.id = " Tank "; },
       {"id 必须是小写字母/数字/短横线（1-64字符），当前是 ' Tank '"}},
      {"id starting with a hyphen",
       [](Screen& s) { s.id = "-s"; },
       {"id 必须是小写字母/数字/短横线（1-64字符），当前是 '-s'"}},
      {"id with an underscore",
       [](Screen& s) { s.id = "s_1"; },
       {"id 必须是小写字母/数字/短横线（1-64字符），当前是 's_1'"}},
      {"id of 65 bytes",
       [](Screen& s) { s.id = std::string(65, 'a'); },
       {"id 必须是小写字母/数字/短横线（1-64字符），当前是 '" + std::string(65, 'a') + "'"}},
      {"title of 60 Chinese characters", [&](Screen& s) { s.title = title60; }, {}},
      {"title of 61 characters", [&](Screen& s) { s.title = title60 + "a"; }, {"title 必填且不超过 60 字"}},
      {"title of blanks", [](Screen& s) { s.title = " \u3000\t"; }, {"title 必填且不超过 60 字"}},
      {"padded archetype", [](Screen& s) { s.archetype = " fleet "; }, {}},
      {"unknown archetype", [](Screen& s) { s.archetype = "Process"; }, {"archetype 无效：'Process'"}},
      {"light theme", [](Screen& s) { s.canvas.theme = "light"; }, {}},
      {"theme in another case", [](Screen& s) { s.canvas.theme = "Dark"; }, {"canvas.theme 只支持 'dark' 或 'light'"}},
      {"padded theme", [](Screen& s) { s.canvas.theme = " dark"; }, {"canvas.theme 只支持 'dark' 或 'light'"}},
      {"smallest canvas",
       [](Screen& s) {
         // The bounds are inclusive: 1200x700 and 3840x2160 pass, while a width of 1199 or a
         // height of 2161 fails.
         s.canvas = {1200, 700, "dark"};
       },
       {}},
      {"largest canvas",
       [](Screen& s) {
         s.canvas = {3840, 2160, "dark"};
       },
       {}},
      {"too narrow", [](Screen& s) { s.canvas.width = 1199; }, {"canvas.width/height 超出支持范围（推荐 1920x1080）"}},
      {"too tall", [](Screen& s) { s.canvas.height = 2161; }, {"canvas.width/height 超出支持范围（推荐 1920x1080）"}},
      {"both out of range",
       [](Screen& s) {
         // Width and height share one message, so two bad sizes still give a single entry.
         s.canvas = {1, 1, "dark"};
       },
       {"canvas.width/height 超出支持范围（推荐 1920x1080）"}},
  });
}

TEST(ValidateScreen, NoUnitsEndsTheCheckAfterTheDocumentMessages) {
  Screen s = base();
  s.schema = "x";
  s.canvas.theme = "blue";
  s.units.clear();
  // The group and the link each break several rules, so a check that went on past the empty unit
  // list would add messages here.
  s.groups = {group("_bad", {"nobody"}, "ring")};
  s.links = {link("", "")};
  EXPECT_EQ(validate_screen(s), (Messages{"schema 必须为 'orvanta/screen-v1'，当前是 'x'",
                                          "canvas.theme 只支持 'dark' 或 'light'", "units 必须是非空数组"}));
}

TEST(ValidateScreen, UnitChecks) {
  run({
      {"unit id with an underscore",
       [](Screen& s) {
         // The link has to follow the new id; otherwise links[0].to would be reported as well.
         s.units[1].id = "tank_1";
         s.links[0].to = "tank_1";
       },
       {}},
      {"unit id starting with an underscore",
       [](Screen& s) { s.units[1].id = " _t1 "; },
       {"units[1].id 无效：'_t1'", "links[0].to 引用无效：'t1'"}},
      {"unit id in upper case",
       [](Screen& s) { s.units[0].id = "P1"; },
       {"units[0].id 无效：'P1'", "links[0].from 引用无效：'p1'"}},
      {"repeated unit id", [](Screen& s) { s.units.push_back(unit("p1", "fan")); }, {"设备 id 重复：p1"}},
      {"blank name", [](Screen& s) { s.units[1].name = "  "; }, {"设备 t1 缺少 name"}},
      {"kind in upper case", [](Screen& s) { s.units[0].kind = "Pump"; }, {"设备 p1 的 kind='Pump' 不在支持列表内"}},
      {"padded kind", [](Screen& s) { s.units[0].kind = " pump "; }, {}},
      {"point without id or label",
       [](Screen& s) { s.units[1].points = {point(" ", "")}; },
       {"设备 t1 的 points[0] 缺少 id", "测点  缺少 label"}},
      {"point id twice within units",
       [](Screen& s) {
         // Point ids are unique across the screen, not per unit: " a " is trimmed to a, which unit
         // p1 already uses, while b is new.
         s.units[1].points = {point("b"), point(" a ")};
       },
       {"测点 id 重复：a"}},
      {"messages of one unit come before the next one",
       [](Screen& s) {
         // Breaks two things in p1 and one in t1, to show that a unit's name and points are
         // reported before the next unit is looked at. The added point is the second one of p1,
         // hence points[1].
         s.units[0].name = "";
         s.units[0].points.push_back(point("", "x"));
         s.units[1].kind = "rocket";
       },
       {"设备 p1 缺少 name", "设备 p1 的 points[1] 缺少 id", "设备 t1 的 kind='rocket' 不在支持列表内"}},
  });
}

TEST(ValidateScreen, GroupChecks) {
  // Group ids are trimmed before the check, but the kind is not: " train" is refused, although a
  // padded unit kind passes. A bad kind does not stop the check of the members.
  run({
      {"valid group",
       [](Screen& s) {
         s.groups = {group("pumps", {"p1", "t1"})};
       },
       {}},
      {"invalid group id", [](Screen& s) { s.groups = {group(" G ", {"p1"})}; }, {"groups[0].id 无效：'G'"}},
      {"group with a unit's id", [](Screen& s) { s.groups = {group("p1", {"p1"})}; }, {"组 id 重复或与设备冲突：p1"}},
      {"second group with the same id",
       [](Screen& s) {
         // Both groups are otherwise valid, so the repeated id is reported once, for the second
         // group.
         s.groups = {group("g", {"p1"}), group("g", {"t1"})};
       },
       {"组 id 重复或与设备冲突：g"}},
      {"unknown kind and no members",
       [](Screen& s) { s.groups = {group("g", {}, " train")}; },
       {"组 g 的 kind 必须为 parallel/train/cell", "组 g 的 members 必须是非空数组"}},
      {"member with a leading blank and an unknown member",
       [](Screen& s) {
         // Members are matched as they stand: " p1" is unknown although p1 exists, and the message
         // keeps the blank. Link ends, by contrast, are trimmed.
         s.groups = {group("g", {" p1", "x", "t1"}, "cell")};
       },
       {"组 g 引用了不存在的设备： p1", "组 g 引用了不存在的设备：x"}},
      {"member naming a unit whose id failed its rule",
       [](Screen& s) {
         // A unit id that fails its rule does not become a known id, so the group's reference to
         // T1 is reported as well.
         s.units[1].id = "T1";
         // Without this the link to t1, which no longer exists, would add a third message.
         s.links.clear();
         s.groups = {group("g", {"T1"})};
       },
       {"units[1].id 无效：'T1'", "组 g 引用了不存在的设备：T1"}},
  });
}

TEST(ValidateScreen, LinkChecks) {
  // Both ends are trimmed before they are compared, so "@a" and " @a" count as the same boundary
  // and form a loop.
  run({
      {"link to a group and from a boundary",
       [](Screen& s) {
         // A link may end at a group id, and a name starting with @ needs no declaration anywhere
         // in the screen.
         s.groups = {group("g", {"t1"})};
         s.links = {link("p1", "g"), link(" @inlet ", "p1")};
       },
       {}},
      {"boundary to the same boundary",
       [](Screen& s) { s.links = {link("@a", " @a")}; },
       {"links[0] 禁止自环连接：@a"}},
      {"unit to itself", [](Screen& s) { s.links = {link("p1", "p1")}; }, {"links[0] 禁止自环连接：p1"}},
      {"empty ends",
       [](Screen& s) { s.links = {link(" ", "")}; },
       {"links[0].from 引用无效：''", "links[0].to 引用无效：''"}},
      {"unknown ends",
       [](Screen& s) {
         // The first link is valid, so the index 1 in the messages is the link's position in the
         // list, not a count of bad links.
         s.links = {link("p1", "t1"), link(" x ", "y")};
       },
       {"links[1].from 引用无效：'x'", "links[1].to 引用无效：'y'"}},
      {"padded medium and kind",
       [](Screen& s) {
         // Medium and kind are trimmed, whichever side the blank is on.
         s.links[0].medium = " water";
         s.links[0].kind = "bypass ";
       },
       {}},
      {"unknown medium and kind",
       [](Screen& s) {
         // The kind is case-sensitive, and a bad medium does not keep the kind from being checked.
         s.links[0].medium = "flow";
         s.links[0].kind = "Flow";
       },
       {"links[0].medium 无效：'flow'", "links[0].kind 无效：'Flow'"}},
      {"link point ids",
       [](Screen& s) {
         // The first point lacks an id, a is taken by unit p1, the first f is new and the second
         // repeats it. The first f has no label and is not reported, so points on links need none,
         // unlike points of units.
         s.links[0].points = {point(""), point("a"), point("f", ""), point("f")};
       },
       {"links[0].points[0] 缺少 id", "连线测点 id 重复：a", "连线测点 id 重复：f"}},
  });
}

TEST(ValidateScreen, FindingsFollowDocumentOrder) {
  Screen s = base();
  s.title = "";
  // The underscore is allowed inside a unit id, so x_1 is reported for its kind alone.
  s.units.push_back(unit("x_1", "rocket"));
  // The id clashes with unit p1, yet kind and members of the group are still checked and reported
  // under that id.
  s.groups = {group("p1", {"nobody"}, "ring")};
  // The first link is a loop with a known end, so it gives one message; the second gives one for
  // its end and one for its medium.
  s.links = {link("p1", "p1"), link("t1", "nowhere")};
  s.links[1].medium = "lava";
  EXPECT_EQ(validate_screen(s), (Messages{
                                    "title 必填且不超过 60 字",
                                    "设备 x_1 的 kind='rocket' 不在支持列表内",
                                    "组 id 重复或与设备冲突：p1",
                                    "组 p1 的 kind 必须为 parallel/train/cell",
                                    "组 p1 引用了不存在的设备：nobody",
                                    "links[0] 禁止自环连接：p1",
                                    "links[1].to 引用无效：'nowhere'",
                                    "links[1].medium 无效：'lava'",
                                }));
}

}  // namespace
}  // namespace vexa::design
