/*
 * Checks where the portal layout puts cards, zone frames and link ends on a stage 1508 px wide and
 * 652 px high. The tests build small screens with portal(), run the layout, and compare whole
 * rectangles through rects() or just the side of the hub through sides(). Without a hub the cards
 * form a grid; with one they go into a lane on its left or right. Nodes come out hub first, then
 * the left lane, then the right, so expected lists follow that order and not the document's.
 */
#include "vexa-design/src/layout_portal.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-design/src/layout.hpp"
#include "vexa-design/tests/layout_fixtures.hpp"

namespace vexa::design::layout {
namespace {

using namespace vexa::design::testing;

model::Unit role(const char* id, const char* word) { return placed(unit(id), &model::Unit::role, word); }
model::Unit in(const char* id, const char* word) { return placed(unit(id), &model::Unit::zone, word); }

model::Screen portal(std::vector<model::Unit> us, std::vector<model::Link> ls = {}) {
  return screen(std::move(us), std::move(ls), {}, "portal");
}

std::vector<Rect> rects(const ScreenLayout& l) {
  std::vector<Rect> out;
  for (const LayoutNode& n : l.nodes) out.push_back(n.rect);
  return out;
}

// "id:left" or "id:right" per side card, by the card's x.
std::vector<std::string> sides(const ScreenLayout& l) {
  std::vector<std::string> out;
  for (const LayoutNode& n : l.nodes) {
    // Lane cards sit at x 42 or 988, so 500 separates them; the style test leaves out the hub.
    if (n.style == "portal_card") out.push_back(n.id + (n.rect.x < 500 ? ":left" : ":right"));
  }
  return out;
}

// Cards fill rows from the left, 28 px apart across and 26 px down, in a block centred on (754,
// 344). Four units take two columns: 2 * 520 + 28 = 1068, so the first starts at (1508 - 1068) / 2
// = 220. Five take three columns of (1508 - 2 * 56 - 2 * 28) / 3 = 446.7 px, and the short last
// row stays at the left.
TEST(LayoutPortal, GridWithoutHub) {
  const ScreenLayout four = layout_portal(portal(units({"a", "b", "c", "d"})));
  EXPECT_EQ(four.archetype, "portal");
  EXPECT_TRUE(four.zones.empty());
  EXPECT_EQ(rects(four),
            (std::vector<Rect>{{220, 93, 520, 238}, {768, 93, 520, 238}, {220, 357, 520, 238}, {768, 357, 520, 238}}));
  const ScreenLayout five = layout_portal(portal(units({"a", "b", "c", "d", "e"})));
  EXPECT_EQ(rects(five), (std::vector<Rect>{{56, 93, 446.7, 238},
                                            {530.7, 93, 446.7, 238},
                                            {1005.3, 93, 446.7, 238},
                                            {56, 357, 446.7, 238},
                                            {530.7, 357, 446.7, 238}}));
  for (const LayoutNode& n : five.nodes) EXPECT_EQ(n.style, "portal_card");
  EXPECT_TRUE(layout_portal(portal({})).nodes.empty());
}

TEST(LayoutPortal, HubAndDefaultZones) {
  const ScreenLayout l = layout_portal(
      portal({role("s", "supply"), in("h", "hub"), role("w", "waste")}, {link("s", "h"), link("h", "w")}));
  ASSERT_EQ(l.nodes.size(), 3u);
  // h is second in the document but first in the nodes, and becomes the hub through its zone word
  // rather than its role.
  EXPECT_EQ(l.nodes[0].id, "h");
  EXPECT_EQ(l.nodes[0].style, "portal_hub");
  EXPECT_EQ(l.nodes[0].rect, (Rect{606, 232, 296, 224}));
  // A lane card is inset 18 px from its zone frame: 24 + 18 = 42 and 514 - 36 = 478. A single card
  // is centred on y 355, hence 355 - 110 = 245.
  EXPECT_EQ(l.nodes[1].rect, (Rect{42, 245, 478, 220}));
  EXPECT_EQ(l.nodes[2].rect, (Rect{988, 245, 478, 220}));
  EXPECT_EQ(l.zones, (std::vector<LayoutZone>{{"portal_left", "上游供给子系统", Rect{24, 68, 514, 550}, 1},
                                              {"portal_right", "下游排废与处理子系统", Rect{970, 68, 514, 550}, 1}}));
  // The hub's ports are (606, 902, 754, 344, 232, 456): s ends at its left side.
  ASSERT_EQ(l.edges.size(), 2u);
  EXPECT_EQ(l.edges[0].points_xy.back(), (model::XyPair{606, 344}));
  EXPECT_EQ(l.edges[1].points_xy.front(), (model::XyPair{902, 344}));
}

// The unit's own word decides first, then its links with the hub, then alternation starting at the
// left. In the case linked both ways, b is the only side unit, so alternation would have put it
// left; the link from the hub is what sends it right. In the last case the skipped copy of the hub
// uses up no turn, so a still goes left.
TEST(LayoutPortal, SideRules) {
  struct Case {
    const char* name;
    model::Screen screen;
    std::vector<std::string> sides;
  };
  const Case cases[] = {
      {"units that say nothing alternate",
       portal({unit("a"), role("h", "hub"), unit("b"), unit("c"), unit("d")}),
       {"a:left", "c:left", "b:right", "d:right"}},
      {"role and zone words",
       portal({role("h", "hub"), role("x", "exhaust"), in("s", "supply"), in("w", "waste")}),
       {"s:left", "x:right", "w:right"}},
      {"a link into the hub only puts a unit left",
       portal({role("h", "hub"), unit("r"), unit("f")}, {link("r", "h"), link("h", "f")}),
       {"r:left", "f:right"}},
      {"linked both ways goes right",
       portal({role("h", "hub"), unit("b")}, {link("b", "h"), link("h", "b")}),
       {"b:right"}},
      {"supply wins over a link from the hub",
       portal({role("h", "hub"), role("s", "supply")}, {link("h", "s")}),
       {"s:left"}},
      {"a second unit with the hub's id is not placed", portal({role("h", "hub"), unit("h"), unit("a")}), {"a:left"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sides(layout_portal(c.screen)), c.sides) << c.name;
}

// The left name comes from the zone whose id is "supply" although it is listed last, and the right
// one from the zone given "right". A lane without units keeps its frame, with count 0.
TEST(LayoutPortal, ZoneNamesFromTheDocument) {
  model::Screen s = portal({role("h", "hub"), unit("a")});
  s.zones = {zone("other", "无关"), zone("z1", "排放", "right"), zone("supply", "原料供给")};
  const ScreenLayout l = layout_portal(s);
  ASSERT_EQ(l.zones.size(), 2u);
  EXPECT_EQ(l.zones[0].name, "原料供给");
  EXPECT_EQ(l.zones[1].name, "排放");
  EXPECT_EQ(l.zones[1].count, 0u);
}

// Four cards shrink to 132 px with 20 px gaps, 588 px in all. Centred on 355 they would start at
// 61, but the stack starts no higher than 112, so the last card ends at 568 + 132 = 700, below the
// 652 px stage.
TEST(LayoutPortal, FourOnOneSideOverflowTheStage) {
  const ScreenLayout l = layout_screen(portal(
      {role("h", "hub"), role("s1", "supply"), role("s2", "supply"), role("s3", "supply"), role("s4", "supply")}));
  std::vector<double> ys;
  for (const LayoutNode& n : l.nodes) {
    if (n.id != "h") {
      ys.push_back(n.rect.y);
      EXPECT_EQ(n.rect.h, 132);
    }
  }
  EXPECT_EQ(ys, (std::vector<double>{112, 264, 416, 568}));
  EXPECT_EQ(l.geometry.errors,
            (std::vector<std::string>{"设备 s4 越出主绘图区边界：Rect { x: 42.0, y: 568.0, w: 478.0, h: 132.0 }"}));
}

TEST(LayoutPortal, PlaceSideLane) {
  const model::Unit a = unit("a");
  const model::Unit b = unit("b");
  const std::vector<const model::Unit*> two = {&a, &b};
  std::vector<LayoutNode> nodes;
  PortTable ports;
  place_side_lane(SideLane{}, nodes, ports, two, 980);
  ScreenLayout placed_lane;
  placed_lane.nodes = nodes;
  EXPECT_EQ(rects(placed_lane), (std::vector<Rect>{{988, 125, 478, 220}, {988, 365, 478, 220}}));
  EXPECT_EQ(ports.at("b"), (NodePorts{988, 1466, 1227, 475, 365, 585}));
  // An empty lane must leave the nodes placed by the earlier call as they are.
  place_side_lane(SideLane{}, nodes, ports, {}, 34);
  EXPECT_EQ(nodes.size(), 2u);
}

}  // namespace
}  // namespace vexa::design::layout
