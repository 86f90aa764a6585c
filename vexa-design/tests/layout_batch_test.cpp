/*
 * Checks the batch layout, which is the process layout with its own card style and two utility
 * header lines on top. As soon as a screen has cleaning units, marked "cip" by role or by zone,
 * these go to a lane at the bottom and the process part is squeezed into the band above it. The
 * squeeze is also tested alone on a hand-built layout, where each kind of element can be followed
 * through the scaling.
 */
#include "vexa-design/src/layout_batch.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-design/src/layout_process.hpp"
#include "vexa-design/tests/layout_fixtures.hpp"

namespace vexa::design::layout {
namespace {

using namespace vexa::design::testing;
using model::XyPair;

// Role and zone are both optional text fields, so one member pointer type serves for either way of
// marking a cleaning unit.
model::Unit cip(const char* id, bool by_zone = false) {
  return placed(unit(id), by_zone ? &model::Unit::zone : &model::Unit::role, "cip");
}

model::Screen batch(std::vector<model::Unit> us, std::vector<model::Link> ls = {}, std::vector<model::Group> gs = {}) {
  return screen(std::move(us), std::move(ls), std::move(gs), "batch");
}

std::vector<std::string> styles(const ScreenLayout& l) {
  std::vector<std::string> out;
  for (const LayoutNode& n : l.nodes) out.push_back(n.id + ":" + n.style);
  return out;
}

// The two lines leave a gap of 30.16 px around the stage centre, x = 754. Only the height varies:
// 56 without a cleaning lane, 72 with one.
std::vector<LayoutBusbar> headers(double y) {
  return {{"util_steam", "公用工程母管 · 蒸汽 / 灭菌", "utility_header", "#f97316", 42, y, 738.92, y},
          {"util_cool", "公用工程母管 · 冷却水 / 压空", "utility_header", "#38bdf8", 769.08, y, 1466, y}};
}

TEST(LayoutBatch, WithoutCipUnitsTheProcessLayoutRestyled) {
  const model::Screen s = batch(units({"A", "P", "Q"}), {link("A", "P")}, {group("G", {"P", "Q"})});
  const ScreenLayout l = layout_batch(s);
  const ScreenLayout process = layout_process(s);
  EXPECT_EQ(l.archetype, "batch");
  // Rows inside a parallel group keep their own style; just the free-standing card is restyled.
  EXPECT_EQ(styles(l), (std::vector<std::string>{"A:batch_unit", "P:parallel_row", "Q:parallel_row"}));
  ASSERT_EQ(l.nodes.size(), process.nodes.size());
  for (std::size_t i = 0; i < l.nodes.size(); ++i) EXPECT_EQ(l.nodes[i].rect, process.nodes[i].rect);
  EXPECT_EQ(l.groups, process.groups);
  EXPECT_EQ(l.edges, process.edges);
  EXPECT_TRUE(l.zones.empty());
  EXPECT_EQ(l.busbars, headers(56));
}

TEST(LayoutBatch, CipLaneBelowTheSqueezedProcess) {
  const ScreenLayout l = layout_batch(
      batch({unit("A"), cip("C1"), cip("C2", true)}, {link("@feed", "A"), link("A", "C1"), link("C2", "A")}));
  EXPECT_EQ(styles(l), (std::vector<std::string>{"A:batch_unit", "C1:batch_unit", "C2:batch_unit"}));
  // A alone is (688, 223, 226, 232) in the process lane.
  EXPECT_EQ(l.nodes[0].rect, (Rect{688, 198.7, 226, 148.6}));
  // Two cards at the 320 px width limit and a 22 px gap take 662 px, centred in the zone: 34 +
  // (1440 - 662) / 2 = 423.
  EXPECT_EQ(l.nodes[1].rect, (Rect{423, 500, 320, 104}));
  EXPECT_EQ(l.nodes[2].rect, (Rect{765, 500, 320, 104}));
  EXPECT_EQ(l.zones, (std::vector<LayoutZone>{{"zone_cip", "CIP 在线清洗与公用辅路", Rect{34, 460, 1440, 154}, 2}}));
  EXPECT_EQ(l.busbars, headers(72));
  // Only the boundary feed is drawn, its terminal at A's squeezed centre line.
  ASSERT_EQ(l.edges.size(), 1u);
  EXPECT_EQ(l.edges[0].id, "e_0");
  ASSERT_EQ(l.terminals.size(), 1u);
  EXPECT_EQ(l.terminals[0].y, 273);
}

TEST(LayoutBatch, CipCardWidthLimits) {
  std::vector<model::Unit> us;
  // The temporary string lives until the end of the statement, and unit() makes its own copy of
  // the id, so the pointer is not kept.
  for (int i = 0; i < 8; ++i) us.push_back(cip(("c" + std::to_string(i)).c_str()));
  const ScreenLayout l = layout_batch(batch(us));
  ASSERT_EQ(l.nodes.size(), 8u);
  // (1400 - 154) / 8 = 155.75 is raised to 180; the lane then overhangs.
  EXPECT_EQ(l.nodes[0].rect, (Rect{-43, 500, 180, 104}));
  EXPECT_EQ(l.nodes[7].rect.x, 1371);
}

TEST(LayoutBatch, SqueezeIntoUpperBand) {
  ScreenLayout l;
  l.nodes.push_back(LayoutNode{"a", {}, "batch_unit", Rect{40, 72, 226, 120}});
  l.nodes.push_back(LayoutNode{"b", {}, "batch_unit", Rect{40, 500, 226, 90}});
  LayoutGroup g{"g", "parallel", "", Rect{300, 72, 500, 150}, 314, 786, {{"m", Rect{330, 110, 440, 74}}}};
  l.groups.push_back(g);
  LayoutEdge e;
  e.points_xy = {{10, 72}, {20, 606}, {30, 339}};
  l.edges.push_back(e);
  l.terminals.push_back(LayoutTerminal{"term_in_0", "in", "", 5, 606, ""});
  squeeze_into_upper_band(l);
  // Heights from 72 to 606 are mapped onto 102 to 444, a factor of 342 / 534 = 0.64, while x and
  // widths stay. The card's 120 px become 76.9.
  EXPECT_EQ(l.nodes[0].rect, (Rect{40, 102, 226, 76.9}));
  // The top moves to 102 + 428 x 0.64 = 376.1, but 90 px would shrink to 57.6, so the minimum card
  // height of 66 applies.
  EXPECT_EQ(l.nodes[1].rect, (Rect{40, 376.1, 226, 66}));
  // A group has a larger minimum: 150 px would give 96.1 and is held at 120.
  EXPECT_EQ(l.groups[0].rect, (Rect{300, 102, 500, 120}));
  EXPECT_EQ(l.groups[0].in_header_x, 314);
  EXPECT_EQ(l.groups[0].members[0].rect, (Rect{330, 126.3, 440, 66}));
  EXPECT_EQ(l.edges[0].points_xy, (std::vector<XyPair>{{10, 102}, {20, 444}, {30, 273}}));
  EXPECT_EQ(l.terminals[0].y, 444);
}

}  // namespace
}  // namespace vexa::design::layout
