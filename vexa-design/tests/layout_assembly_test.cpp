/*
 * Checks the card positions, zones and order that layout_assembly gives a screen, and the axis
 * lines that layout_web adds to the same arrangement. Screens come from the shared builders, and
 * each test compares the resulting layout with literal pixel values. Units that name upper, lower
 * and main lanes give the three-lane picture with zones; the other screens here give a single
 * centred line without zones, which folds into two rows at seven units. Nodes are compared as
 * whole lists, so their order counts as much as their positions.
 */
#include "vexa-design/src/layout_assembly.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-design/tests/layout_fixtures.hpp"

namespace vexa::design::layout {
namespace {

using namespace vexa::design::testing;

std::vector<Rect> rects(const ScreenLayout& l) {
  std::vector<Rect> out;
  for (const LayoutNode& n : l.nodes) out.push_back(n.rect);
  return out;
}

std::vector<std::string> ids(const ScreenLayout& l) {
  std::vector<std::string> out;
  for (const LayoutNode& n : l.nodes) out.push_back(n.id);
  return out;
}

// The lane text is passed on unchecked, so a case can use a name outside upper, lower and main.
model::Unit on(const char* id, const char* lane, std::optional<std::int32_t> order = std::nullopt) {
  return placed(unit(id, order), &model::Unit::lane, lane);
}

// Two upper, one lower and four main units, written out of order.
model::Screen three_lanes() {
  // m2 has no lane and m4 names "assembly", yet both belong to the main line. l1 has no order,
  // which does not matter as it stands alone in its lane.
  return screen({on("m3", "main", 3), on("u2", "upper", 2), on("m1", "main", 1), on("l1", "lower"),
                 on("u1", "upper", 1), unit("m2", 2), on("m4", "assembly", 4)},
                {}, {}, "assembly");
}

TEST(LayoutAssembly, EmptyDocument) {
  const ScreenLayout l = layout_assembly(screen({}, {}, {}, "assembly"));
  EXPECT_EQ(l.archetype, "assembly");
  EXPECT_EQ(l.stage, (LayoutStage{1508, 652}));
  EXPECT_TRUE(l.nodes.empty());
  EXPECT_TRUE(l.zones.empty());
  EXPECT_EQ(l.geometry, GeometryReport{});
}

TEST(LayoutAssembly, ThreeLaneModeZonesAndStations) {
  const ScreenLayout l = layout_assembly(three_lanes());
  ASSERT_EQ(l.zones.size(), 3u);
  EXPECT_EQ(l.zones[0], (LayoutZone{"lane_upper", "上支路", Rect{90, 66, 472, 250}, {}}));
  EXPECT_EQ(l.zones[1], (LayoutZone{"lane_lower", "下支路", Rect{90, 340, 472, 250}, {}}));
  EXPECT_EQ(l.zones[2], (LayoutZone{"lane_main", "合装主线", Rect{628, 162, 786, 344}, {}}));
  EXPECT_EQ(ids(l), (std::vector<std::string>{"u1", "u2", "l1", "m1", "m2", "m3", "m4"}));
  // Cards are centred in their lane's zone: the lone lower card starts at 90 + (472 - 192) / 2 =
  // 230. The main zone gives each of its four cards a slot of 786 / 4 = 196.5 px with 14 px free
  // on either side, hence 168.5 px wide cards starting at 628 + 14 = 642.
  EXPECT_EQ(rects(l), (std::vector<Rect>{{125.1, 110, 192, 188},
                                         {334.9, 110, 192, 188},
                                         {230, 384, 192, 188},
                                         {642, 255, 168.5, 188},
                                         {838.5, 255, 168.5, 188},
                                         {1035, 255, 168.5, 188},
                                         {1231.5, 255, 168.5, 188}}));
  for (const LayoutNode& n : l.nodes) EXPECT_EQ(n.style, "assembly_station");
}

TEST(LayoutAssembly, LaneZonesBorrowDocumentNames) {
  model::Screen s = three_lanes();
  // A lane takes the name of the first document zone that points to it, so z1 wins over z2. z0
  // points to none of the three lanes and is ignored, and the lower lane, which no zone mentions,
  // keeps its default name. The ids stay those of the lanes.
  s.zones = {zone("z0", "无关", "left"), zone("z1", "焊装上线", "upper"), zone("z2", "第二上线", "upper"),
             zone("z3", "总装", "main")};
  const ScreenLayout l = layout_assembly(s);
  ASSERT_EQ(l.zones.size(), 3u);
  EXPECT_EQ(l.zones[0].id, "lane_upper");
  EXPECT_EQ(l.zones[0].name, "焊装上线");
  EXPECT_EQ(l.zones[1].name, "下支路");
  EXPECT_EQ(l.zones[2].name, "总装");
}

TEST(LayoutAssembly, SingleLineWorkedValues) {
  struct Case {
    const char* name;
    model::Screen screen;
    std::vector<Rect> cards;
  };
  // The row is centred on the 1508 px stage. Three cards with 38 px gaps take 3 x 214 + 2 x 38 =
  // 718 px, so the first starts at (1508 - 718) / 2 = 395. An outside feed moves a lone card 37 px
  // right of its centred place at 647. With seven units the first row holds four, and the second
  // runs from right to left, so e stands directly under d.
  const Case cases[] = {
      {"three units",
       screen(units({"A", "B", "C"})),
       {{395, 214, 214, 224}, {647, 214, 214, 224}, {899, 214, 214, 224}}},
      {"one unit fed from outside", screen(units({"A"}), {link("@feed", "A")}), {{684, 214, 214, 224}}},
      {"upper and lower but no main line",
       screen({on("A", "upper"), on("B", "lower")}),
       {{521, 214, 214, 224}, {773, 214, 214, 224}}},
      {"seven units turn back like a U",
       screen(units({"a", "b", "c", "d", "e", "f", "g"})),
       {{280, 84, 216, 210},
        {524, 84, 216, 210},
        {768, 84, 216, 210},
        {1012, 84, 216, 210},
        {1012, 372, 216, 210},
        {768, 372, 216, 210},
        {524, 372, 216, 210}}},
  };
  for (const Case& c : cases) {
    const ScreenLayout l = layout_assembly(c.screen);
    EXPECT_EQ(rects(l), c.cards) << c.name;
    EXPECT_TRUE(l.zones.empty()) << c.name;
  }
}

TEST(LayoutAssembly, SortOrders) {
  // On the single line a missing order counts as 999 and ties go by id; in a
  // lane it counts as 0 and ties keep the document order.
  const ScreenLayout line = layout_assembly(screen({unit("z"), unit("y", 1000), unit("x", 998), unit("w", 999)}));
  // w and z both sort as 999, so the id decides and w comes first although z is written before it.
  EXPECT_EQ(ids(line), (std::vector<std::string>{"x", "w", "z", "y"}));
  const ScreenLayout lanes = layout_assembly(
      screen({on("u2", "upper"), on("u1", "upper", -1), on("u3", "upper"), on("l", "lower"), unit("m")}));
  EXPECT_EQ(ids(lanes), (std::vector<std::string>{"u1", "u2", "u3", "l", "m"}));
}

TEST(LayoutAssembly, LinksEndAtMemberStations) {
  // G is not drawn as a block: its members stand as ordinary stations, and links meet the cards
  // themselves.
  const ScreenLayout l =
      layout_assembly(screen(units({"A", "P", "Q"}), {link("A", "P"), link("Q", "@out")}, {group("G", {"P", "Q"})}));
  EXPECT_EQ(ids(l), (std::vector<std::string>{"A", "P", "Q"}));
  EXPECT_TRUE(l.groups.empty());
  ASSERT_EQ(l.edges.size(), 2u);
  // The first edge runs from A's right side to P's own left side.
  EXPECT_EQ(l.edges[0].points_xy.front()[0], l.nodes[0].rect.x + l.nodes[0].rect.w);
  EXPECT_EQ(l.edges[0].points_xy.back()[0], l.nodes[1].rect.x);
  ASSERT_EQ(l.terminals.size(), 1u);
  EXPECT_EQ(l.terminals[0].id, "term_out_1");
}

TEST(LayoutWeb, RestyledAssemblyWithRowAxes) {
  const ScreenLayout l = layout_web(screen(units({"a", "b", "c", "d", "e", "f", "g"}), {}, {}, "web"));
  EXPECT_EQ(l.archetype, "web");
  ASSERT_EQ(l.nodes.size(), 7u);
  for (const LayoutNode& n : l.nodes) EXPECT_EQ(n.style, "web_station");
  // An axis runs through the middle of its row and 18 px past the outer cards. The first row spans
  // 280 to 1228, which gives 262 to 1246 at y = 84 + 210 / 2 = 189. The second row starts at 524,
  // so its axis starts at 506.
  EXPECT_EQ(l.busbars, (std::vector<LayoutBusbar>{
                           {"web_axis_0", "连续料带 / 温区主轴", "web_axis", "#f59e0b", 262, 189, 1246, 189},
                           {"web_axis_1", "折返段主轴", "web_axis", "#f59e0b", 506, 477, 1246, 477},
                       }));
}

TEST(LayoutWeb, OneAxisPerLaneRowInPlacingOrder) {
  const ScreenLayout l = layout_web(three_lanes());
  ASSERT_EQ(l.busbars.size(), 3u);
  EXPECT_EQ(l.busbars[0],
            (LayoutBusbar{"web_axis_0", "连续料带 / 温区主轴", "web_axis", "#f59e0b", 107.1, 204, 544.9, 204}));
  // The lower lane is placed before the main one, so its axis at 384 + 94 = 478 comes second
  // although the main axis lies higher, at 349.
  EXPECT_EQ(l.busbars[1].y1, 478);
  EXPECT_EQ(l.busbars[1].label, "折返段主轴");
  EXPECT_EQ(l.busbars[2], (LayoutBusbar{"web_axis_2", "折返段主轴", "web_axis", "#f59e0b", 624, 349, 1418, 349}));
  EXPECT_EQ(l.zones.size(), 3u);
}

}  // namespace
}  // namespace vexa::design::layout
