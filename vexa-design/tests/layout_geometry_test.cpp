/*
 * Checks the geometry report of a finished layout: cards outside the stage and overlapping pairs
 * are errors, cards that are too small are warnings. Errors alone decide whether the report is ok.
 * The cases sit on both sides of each limit and compare the full texts, so wording, number format
 * and order are fixed as well. The report's two JSON forms are tested at the end.
 */
#include "vexa-design/src/layout_geometry.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::design::layout {
namespace {

using Texts = std::vector<std::string>;

// The card and its unit get the same id, so the expected texts can name a card by one id. Repeated
// ids are accepted, which the last case of the table needs.
ScreenLayout with_cards(std::initializer_list<std::pair<const char*, Rect>> cards) {
  ScreenLayout layout;
  for (const auto& [id, rect] : cards) {
    LayoutNode n;
    n.id = id;
    n.unit.id = id;
    n.rect = rect;
    layout.nodes.push_back(n);
  }
  return layout;
}

struct Case {
  const char* name;
  ScreenLayout layout;
  Texts errors;
  Texts warnings;
};

TEST(GeometryCheck, StageBoundsSmallCardsAndOverlaps) {
  // The right and bottom edges may pass the 1508 x 652 stage by 1 px, while the left and top have
  // no such allowance: -0.1 is already outside. Two cards collide when they share more than 1.5 px
  // on both axes, so 200 - 198.5 = 1.5 passes and 200 - 198.4 = 1.6 does not. A card narrower than
  // 120 or lower than 58 gets a warning.
  const Case cases[] = {
      {"right edge 1510 is outside",
       with_cards({{"p1", {1330, 100, 180, 72}}}),
       {"设备 p1 越出主绘图区边界：Rect { x: 1330.0, y: 100.0, w: 180.0, h: 72.0 }"},
       {}},
      {"right edge 1509 is inside", with_cards({{"p1", {1329, 100, 180, 72}}}), {}, {}},
      {"bottom edge 653 is inside, 653.1 outside",
       with_cards({{"p1", {40, 581, 180, 72}}, {"p2", {300, 581.1, 180, 72}}}),
       {"设备 p2 越出主绘图区边界：Rect { x: 300.0, y: 581.1, w: 180.0, h: 72.0 }"},
       {}},
      {"above the stage",
       with_cards({{"p1", {40, -0.1, 180, 72}}}),
       {"设备 p1 越出主绘图区边界：Rect { x: 40.0, y: -0.1, w: 180.0, h: 72.0 }"},
       {}},
      {"left of the stage",
       with_cards({{"p1", {-12.5, 10, 180, 72}}}),
       {"设备 p1 越出主绘图区边界：Rect { x: -12.5, y: 10.0, w: 180.0, h: 72.0 }"},
       {}},
      {"narrow card",
       with_cards({{"p1", {40, 40, 119.9, 72}}}),
       {},
       {"设备 p1 卡片偏小（119.9x72），建议按功能分区拆图"}},
      {"low card", with_cards({{"p1", {40, 40, 180, 57.5}}}), {}, {"设备 p1 卡片偏小（180x57.5），建议按功能分区拆图"}},
      {"120 x 58 is large enough", with_cards({{"p1", {40, 40, 120, 58}}}), {}, {}},
      {"1.5 px shared on both axes", with_cards({{"a", {0, 0, 200, 100}}, {"b", {198.5, 98.5, 200, 100}}}), {}, {}},
      {"1.6 px shared on both axes",
       with_cards({{"a", {0, 0, 200, 100}}, {"b", {198.4, 98.4, 200, 100}}}),
       {"设备 a 与 b 发生几何重叠"},
       {}},
      {"overlap on x only, separate rows", with_cards({{"a", {0, 0, 200, 100}}, {"b", {50, 100, 200, 100}}}), {}, {}},
      {"three mutually overlapping cards",
       with_cards({{"a", {0, 0, 200, 200}}, {"b", {10, 10, 200, 200}}, {"c", {20, 20, 200, 200}}}),
       {"设备 a 与 b 发生几何重叠", "设备 a 与 c 发生几何重叠", "设备 b 与 c 发生几何重叠"},
       {}},
      {"outside texts come before overlap texts, same id checked twice",
       with_cards({{"a", {0, 0, 200, 200}}, {"a", {10, 10, 200, 200}}, {"z", {1400, 10, 200, 50}}}),
       {"设备 z 越出主绘图区边界：Rect { x: 1400.0, y: 10.0, w: 200.0, h: 50.0 }", "设备 a 与 a 发生几何重叠"},
       {"设备 z 卡片偏小（200x50），建议按功能分区拆图"}},
  };
  for (const Case& c : cases) {
    const GeometryReport r = geometry_check(c.layout);
    EXPECT_EQ(r.errors, c.errors) << c.name;
    EXPECT_EQ(r.warnings, c.warnings) << c.name;
    // Holds with warnings present too: the narrow card has one and its report is still ok.
    EXPECT_EQ(r.ok, c.errors.empty()) << c.name;
    EXPECT_EQ(r.node_count, c.layout.nodes.size()) << c.name;
  }
}

TEST(GeometryCheck, CountsAndEmptyLayout) {
  ScreenLayout layout;
  // An empty layout gives the default report, so the default state has to be ok with zero counts.
  EXPECT_EQ(geometry_check(layout), GeometryReport{});
  // Default edges without cards are enough here, since the test concerns just their number.
  layout.edges.resize(3);
  EXPECT_EQ(geometry_check(layout).edge_count, 3u);
}

TEST(GeometryReport, ValueFormHasItsKeysInByteOrder) {
  GeometryReport r;
  r.ok = false;
  r.node_count = 2;
  r.errors = {"x"};
  // The value form sorts its keys, while writing the report directly gives ok first and then the
  // counts. Both orders are compared as text, so a change in either shows up.
  EXPECT_EQ(core::json::to_compact(r.to_value()),
            R"({"edge_count":0,"errors":["x"],"node_count":2,"ok":false,"warnings":[]})");
  EXPECT_EQ(core::json::to_compact(r), R"({"ok":false,"node_count":2,"edge_count":0,"errors":["x"],"warnings":[]})");
}

}  // namespace
}  // namespace vexa::design::layout
