/*
 * Checks how the process layout turns ranked units into columns of cards, and parallel groups into
 * frames with member rows. The tests feed screens to layout_process and read back rectangles,
 * styles, group records and link ends. Column widths depend on the number of columns, on whether
 * one holds a group and on boundary links, so a change to one margin or gap moves nearly all
 * expected numbers here.
 */
#include "vexa-design/src/layout_process.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-design/tests/layout_fixtures.hpp"

namespace vexa::design::layout {
namespace {

using namespace vexa::design::testing;
using model::XyPair;

std::vector<Rect> rects(const ScreenLayout& l) {
  std::vector<Rect> out;
  for (const LayoutNode& n : l.nodes) out.push_back(n.rect);
  return out;
}

// Pairs the id with the style, so one comparison covers node order and whether a unit was drawn as
// a card or as a row of a group.
std::vector<std::string> ids_and_styles(const ScreenLayout& l) {
  std::vector<std::string> out;
  for (const LayoutNode& n : l.nodes) out.push_back(n.id + ":" + n.style);
  return out;
}

TEST(LayoutProcess, EmptyDocument) {
  const ScreenLayout l = layout_process(screen({}));
  EXPECT_EQ(l.archetype, "process");
  // The stage size is filled in even when there is nothing to draw.
  EXPECT_EQ(l.stage, (LayoutStage{1508, 652}));
  EXPECT_TRUE(l.nodes.empty());
  EXPECT_TRUE(l.groups.empty());
  EXPECT_EQ(l.fallback_note, "");
  EXPECT_EQ(l.geometry, GeometryReport{});
}

// Columns share the width left by 42 px margins and 84 px gaps. With three, (1508 - 84 - 168) / 3
// = 418.7, so the first centre is 42 + 209.3 = 251.3 and its 226 px card starts at 138.3. A
// boundary link takes 94 px more from its side: for one inbound link the centre is (136 + 1466) /
// 2 = 801, and the card starts at 688. Return and bypass links raise the card centre from y 339 to
// 304, which leaves more room below the cards. Four units in a column are 138 px apart but 164 px
// tall, so neighbours overlap by 26 px.
TEST(LayoutProcess, CardPlacementWorkedValues) {
  struct Case {
    const char* name;
    model::Screen screen;
    std::vector<Rect> cards;
  };
  const Case cases[] = {
      {"one unit alone", screen(units({"A"})), {{641, 223, 226, 232}}},
      {"three flow columns",
       screen(units({"A", "B", "C"}), {link("A", "B"), link("B", "C")}),
       {{138.3, 223, 226, 232}, {641, 223, 226, 232}, {1143.7, 223, 226, 232}}},
      {"a return link lowers the columns",
       screen(units({"A", "B", "C"}), {link("A", "B"), link("B", "C"), link("C", "A", "return")}),
       {{138.3, 188, 226, 232}, {641, 188, 226, 232}, {1143.7, 188, 226, 232}}},
      {"so does a bypass", screen(units({"A"}), {link("A", "A", "bypass")}), {{641, 188, 226, 232}}},
      {"a transfer link does not",
       screen(units({"A", "B"}), {link("A", "B", "transfer")}),
       {{264, 223, 226, 232}, {1018, 223, 226, 232}}},
      {"an inbound boundary link moves the first column",
       screen(units({"A"}), {link("@feed", "A")}),
       {{688, 223, 226, 232}}},
      {"an outbound boundary link narrows from the right",
       screen(units({"A"}), {link("A", "@out")}),
       {{594, 223, 226, 232}}},
      {"four units in one column overlap by design",
       screen(units({"A", "B", "C", "D"})),
       {{641, 50, 226, 164}, {641, 188, 226, 164}, {641, 326, 226, 164}, {641, 464, 226, 164}}},
  };
  for (const Case& c : cases) EXPECT_EQ(rects(layout_process(c.screen)), c.cards) << c.name;
}

// The id "ghost" names no unit and takes up no row, so the frame has three members. Rows are inset
// 34 px from the frame's sides (479.8 + 34 = 513.8) and follow each other every 126 px: 116 px of
// row and a 10 px gap. The headers lie 14 px inside the frame.
TEST(LayoutProcess, ParallelGroupFrameAndMembers) {
  model::Screen s = screen(units({"A", "P1", "P2", "P3", "B"}), {link("A", "P1"), link("P2", "B")},
                           {group("PG", {"P1", "ghost", "P2", "P3"})});
  const ScreenLayout l = layout_process(s);
  EXPECT_EQ(ids_and_styles(l), (std::vector<std::string>{"A:process_unit", "P1:parallel_row", "P2:parallel_row",
                                                         "P3:parallel_row", "B:process_unit"}));
  ASSERT_EQ(l.groups.size(), 1u);
  const LayoutGroup& g = l.groups[0];
  EXPECT_EQ(g.id, "PG");
  EXPECT_EQ(g.kind, "parallel");
  EXPECT_EQ(g.note, "并联设备组");
  // Weights 1, 1.55, 1 share 1256 px: the group's column is 548.4 wide.
  EXPECT_EQ(g.rect, (Rect{479.8, 129, 548.4, 420}));
  EXPECT_EQ(g.in_header_x, 493.8);
  EXPECT_EQ(g.out_header_x, 1014.2);
  ASSERT_EQ(g.members.size(), 3u);
  EXPECT_EQ(g.members[0].rect, (Rect{513.8, 167, 480.4, 116}));
  EXPECT_EQ(g.members[1].rect.y, 293);
  EXPECT_EQ(g.members[2].rect.y, 419);
  EXPECT_EQ(g.members[2].id, "P3");
  // Links to members end at the frame's headers, and keep their own ends.
  ASSERT_EQ(l.edges.size(), 2u);
  EXPECT_EQ(l.edges[0].to, "P1");
  // A's card is centred in its 353.8 px column at 218.9, so its right side is at 331.9. Card and
  // frame share the centre y 339, which makes the link a straight line.
  EXPECT_EQ(l.edges[0].points_xy, (std::vector<XyPair>{{331.9, 339}, {493.8, 339}}));
  EXPECT_EQ(l.edges[1].points_xy.front(), (XyPair{1014.2, 339}));
}

// An unset note gets the default text, as the test above shows, but a note set to the empty string
// must stay empty. A group with no known unit draws no frame, and a train group leaves C an
// ordinary card.
TEST(LayoutProcess, GroupNotesAndGroupsWithoutUnits) {
  model::Group noted = group("G1", {"A"});
  noted.note = "";
  model::Group named = group("G2", {"B"});
  named.note = "备用泵组";
  const ScreenLayout l = layout_process(
      screen(units({"A", "B", "C"}), {}, {noted, named, group("G3", {"ghost"}), group("T", {"C"}, "train")}));
  ASSERT_EQ(l.groups.size(), 2u);
  EXPECT_EQ(l.groups[0].note, "");
  EXPECT_EQ(l.groups[1].note, "备用泵组");
  EXPECT_EQ(ids_and_styles(l), (std::vector<std::string>{"A:parallel_row", "B:parallel_row", "C:process_unit"}));
}

// The later group takes P away from G1, so a unit is never drawn twice. G2 also comes out ahead of
// G1, following P before Q in the document rather than the order of the groups.
TEST(LayoutProcess, UnitInSeveralParallelGroupsIsDrawnInTheLast) {
  const ScreenLayout l = layout_process(screen(units({"P", "Q"}), {}, {group("G1", {"P", "Q"}), group("G2", {"P"})}));
  ASSERT_EQ(l.groups.size(), 2u);
  EXPECT_EQ(l.groups[0].id, "G2");
  ASSERT_EQ(l.groups[0].members.size(), 1u);
  EXPECT_EQ(l.groups[0].members[0].id, "P");
  EXPECT_EQ(l.groups[1].id, "G1");
  ASSERT_EQ(l.groups[1].members.size(), 1u);
  EXPECT_EQ(l.groups[1].members[0].id, "Q");
  EXPECT_EQ(ids_and_styles(l), (std::vector<std::string>{"P:parallel_row", "Q:parallel_row"}));
}

// The two links are independent paths, so A and X share the first column, and B and Y the second.
TEST(LayoutProcess, UnitsOfOneColumnStackInDocumentOrder) {
  const ScreenLayout l = layout_process(screen(units({"A", "X", "B", "Y"}), {link("A", "B"), link("X", "Y")}));
  EXPECT_EQ(ids_and_styles(l),
            (std::vector<std::string>{"A:process_unit", "X:process_unit", "B:process_unit", "Y:process_unit"}));
  EXPECT_LT(l.nodes[0].rect.y, l.nodes[1].rect.y);
  EXPECT_EQ(l.nodes[0].rect.x, l.nodes[1].rect.x);
}

// The node must hold the whole unit, including entries in extra that play no part in placing it.
TEST(LayoutProcess, NodesCarryCompleteUnitCopies) {
  model::Unit u = unit("A", 3, "pump");
  u.status_map = {{"1", "run"}};
  u.extra.insert_or_assign("vendor", core::json::Value("ACME"));
  const ScreenLayout l = layout_process(screen({u}));
  ASSERT_EQ(l.nodes.size(), 1u);
  EXPECT_EQ(l.nodes[0].unit, u);
}

}  // namespace
}  // namespace vexa::design::layout
