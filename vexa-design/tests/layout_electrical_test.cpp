/*
 * Checks the electrical layout, which places units in columns from left to right, hangs them under
 * busbars and puts auxiliary units in a row below. Links decide the column order, and neighbouring
 * columns with the same voltage share a busbar, whose label and colour come from that voltage. A
 * parallel group takes one wider column and shows its members as rows between two headers. The
 * expected numbers rest on a drawing width of 1432 px, from x = 38 to 1470, which the columns and
 * the auxiliary row both divide among themselves.
 */
#include "vexa-design/src/layout_electrical.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-design/src/layout.hpp"
#include "vexa-design/src/layout_route.hpp"
#include "vexa-design/tests/layout_fixtures.hpp"

namespace vexa::design::layout {
namespace {

using namespace vexa::design::testing;

// Passing no voltage differs from passing 0: the first gets the general busbar label, the second
// counts as direct current.
model::Unit powered(const char* id, std::optional<double> kv, std::string kind = "generic") {
  model::Unit u = unit(id, std::nullopt, std::move(kind));
  u.voltage_kv = kv;
  return u;
}

model::Unit aux(const char* id) { return placed(unit(id), &model::Unit::role, "aux"); }

model::Screen electrical(std::vector<model::Unit> us, std::vector<model::Link> ls = {},
                         std::vector<model::Group> gs = {}) {
  return screen(std::move(us), std::move(ls), std::move(gs), "electrical");
}

// Units linked one after the other, one column each.
model::Screen chain(std::vector<model::Unit> us) {
  std::vector<model::Link> ls;
  // The links copy the ids, so this loop has to run before the units are moved into the screen.
  for (std::size_t i = 1; i < us.size(); ++i) ls.push_back(link(us[i - 1].id, us[i].id));
  return electrical(std::move(us), std::move(ls));
}

// Joins id and label, so that one comparison covers the number of busbars, their order and their
// texts.
std::vector<std::string> labels(const ScreenLayout& l) {
  std::vector<std::string> out;
  for (const LayoutBusbar& b : l.busbars) out.push_back(b.id + " " + b.label);
  return out;
}

TEST(LayoutElectrical, EmptyDocument) {
  // The link names a unit that does not exist; with no units to place, it must leave neither an
  // edge nor a group behind.
  const ScreenLayout l = layout_electrical(electrical({}, {link("@in", "X")}));
  EXPECT_EQ(l.archetype, "electrical");
  EXPECT_EQ(l.stage, (LayoutStage{1508, 652}));
  EXPECT_TRUE(l.nodes.empty());
  EXPECT_TRUE(l.groups.empty());
  EXPECT_TRUE(l.busbars.empty());
  EXPECT_TRUE(l.edges.empty());
}

TEST(LayoutElectrical, SingleUnitUnderItsBusbar) {
  const ScreenLayout l = layout_electrical(electrical({unit("A")}));
  ASSERT_EQ(l.nodes.size(), 1u);
  EXPECT_EQ(l.nodes[0].style, "electrical_node");
  // The only column spans the whole width, so the card is centred at 754 and starts at 754 - 106 =
  // 648. The busbar keeps 8 px clear of both ends, running from 46 to 1462.
  EXPECT_EQ(l.nodes[0].rect, (Rect{648, 242, 212, 220}));
  EXPECT_EQ(l.busbars, (std::vector<LayoutBusbar>{{"bus_0", "一次主母线", "electrical_bus",
                                                   link_colour(std::nullopt, "power"), 46, 74, 1462, 74}}));
}

TEST(LayoutElectrical, CardSizesAndMargins) {
  struct Case {
    const char* name;
    model::Screen screen;
    Rect card;
  };
  // An outside link takes 88 px from its side, which shifts the centre of the remaining width by
  // 44: 648 becomes 692 or 604. The lone breaker gets 0.96 x 1432 = 1374.7 px instead of the full
  // width, so its centre is 38 + 687.4 = 725.4 and its 188 px card starts at 631.4.
  const Case cases[] = {
      {"boundary feed widens the left margin", electrical({unit("A")}, {link("@grid", "A")}), {692, 242, 212, 220}},
      {"boundary outlet widens the right margin", electrical({unit("A")}, {link("A", "@load")}), {604, 242, 212, 220}},
      // A lone breaker weighs 0.96, but the total weight is at least 1.
      {"a breaker alone", electrical({unit("Q", std::nullopt, "breaker")}), {631.4, 253, 188, 198}},
      {"an auxiliary unit lowers the band", electrical({unit("A"), aux("X")}), {648, 154, 212, 220}},
  };
  for (const Case& c : cases) {
    const ScreenLayout l = layout_electrical(c.screen);
    // A fatal assertion, because the next line reads the first node; a failure here also ends the
    // remaining cases.
    ASSERT_FALSE(l.nodes.empty()) << c.name;
    EXPECT_EQ(l.nodes[0].rect, c.card) << c.name;
  }
}

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST(LayoutElectrical, BusbarRunsAndLabels) {
  struct Case {
    const char* name;
    std::vector<std::optional<double>> columns;
    std::vector<std::string> busbars;
  };
  // Only neighbouring columns are merged, so the same voltage on both sides of a gap gives two
  // busbars. Direct current is decided on the value itself, not on its rounded text: 0.02 is above
  // zero and stays alternating current, although it prints as 0 kV.
  const Case cases[] = {
      {"10 and 10.0 share a run", {10, 10.0}, {"bus_0 10 kV 交流母线"}},
      {"a column without voltage splits a run",
       {10, std::nullopt, 10},
       {"bus_0 10 kV 交流母线", "bus_1 一次主母线", "bus_2 10 kV 交流母线"}},
      {"no voltages at all", {std::nullopt, std::nullopt}, {"bus_0 一次主母线"}},
      {"0.4", {0.4}, {"bus_0 0.4 kV 交流母线"}},
      {"0.38 to one decimal", {0.38}, {"bus_0 0.4 kV 交流母线"}},
      {"10.04 near a whole number", {10.04}, {"bus_0 10 kV 交流母线"}},
      {"35.5", {35.5}, {"bus_0 35.5 kV 交流母线"}},
      {"zero is direct current", {0}, {"bus_0 直流侧 DC"}},
      {"negative is direct current", {-5}, {"bus_0 直流侧 DC"}},
      {"0.02 rounds to zero", {0.02}, {"bus_0 0 kV 交流母线"}},
  };
  for (const Case& c : cases) {
    std::vector<model::Unit> us;
    for (std::size_t i = 0; i < c.columns.size(); ++i)
      us.push_back(powered(("u" + std::to_string(i)).c_str(), c.columns[i]));
    EXPECT_EQ(labels(layout_electrical(chain(std::move(us)))), c.busbars) << c.name;
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(LayoutElectrical, BusbarColourAndSpanFollowTheRun) {
  const ScreenLayout l = layout_electrical(chain({powered("a", 10), powered("b", 10), powered("c", 0.4)}));
  ASSERT_EQ(l.busbars.size(), 2u);
  EXPECT_EQ(l.busbars[0].color, link_colour(10, "power"));
  EXPECT_EQ(l.busbars[1].color, link_colour(0.4, "power"));
  EXPECT_EQ(l.busbars[0].x1, r1(38 + 8));
  // The last run ends 8 px before the right edge of the drawing width, 1470 - 8.
  EXPECT_EQ(l.busbars[1].x2, 1462);
  EXPECT_LT(l.busbars[0].x2, l.busbars[1].x1);
}

TEST(LayoutElectrical, ColumnVoltageIsTheFirstPlacedUnitsAndMembersCount) {
  // The group forms one column between A and B. P1 is placed first but has no voltage, so the
  // column takes the 35 kV of P2.
  model::Group g = group("G", {"P1", "P2"});
  const ScreenLayout l = layout_electrical(
      electrical({powered("A", std::nullopt), powered("P1", std::nullopt), powered("P2", 35), powered("B", 0.4)},
                 {link("A", "P1"), link("P2", "B")}, {g}));
  EXPECT_EQ(labels(l), (std::vector<std::string>{"bus_0 一次主母线", "bus_1 35 kV 交流母线", "bus_2 0.4 kV 交流母线"}));
}

TEST(LayoutElectrical, ParallelCollectorBlock) {
  const ScreenLayout l = layout_electrical(electrical(units({"A", "P1", "P2", "B"}), {link("A", "P1"), link("P2", "B")},
                                                      {group("G", {"P1", "ghost", "P2"})}));
  ASSERT_EQ(l.groups.size(), 1u);
  const LayoutGroup& g = l.groups[0];
  EXPECT_EQ(g.note, "并联集电回线");
  EXPECT_EQ(g.kind, "parallel");
  // Weights 1, 1.38, 1 share 1296 px.
  EXPECT_EQ(g.rect, (Rect{489.4, 212, 529.1, 280}));
  // Headers stand 12 px inside the block's edges and the rows start 26 px inside, which leaves
  // room for the lines from header to row.
  EXPECT_EQ(g.in_header_x, 501.4);
  EXPECT_EQ(g.out_header_x, 1006.6);
  // "ghost" matches no unit and is dropped, leaving two rows 122 px apart.
  ASSERT_EQ(g.members.size(), 2u);
  EXPECT_EQ(g.members[0].rect, (Rect{515.4, 246, 477.1, 112}));
  EXPECT_EQ(g.members[1].rect, (Rect{515.4, 368, 477.1, 112}));
  std::vector<std::string> styles;
  for (const LayoutNode& n : l.nodes) styles.push_back(n.id + ":" + n.style);
  EXPECT_EQ(styles,
            (std::vector<std::string>{"A:electrical_node", "P1:parallel_row", "P2:parallel_row", "B:electrical_node"}));
  // Links to members end at the block's headers.
  ASSERT_EQ(l.edges.size(), 2u);
  EXPECT_EQ(l.edges[0].points_xy.back()[0], 501.4);
  EXPECT_EQ(l.edges[1].points_xy.front()[0], 1006.6);
}

TEST(LayoutElectrical, GroupNotesAndMembershipOfLastGroup) {
  model::Group quiet = group("G1", {"P", "Q"});
  quiet.note = "";
  // P is listed in both groups and goes to the one written last, so G1 keeps just Q. P is drawn
  // once, which is why there are two nodes and not three.
  const ScreenLayout l = layout_electrical(electrical(units({"P", "Q"}), {}, {quiet, group("G2", {"P"})}));
  ASSERT_EQ(l.groups.size(), 2u);
  EXPECT_EQ(l.groups[0].id, "G2");
  EXPECT_EQ(l.groups[0].note, "并联集电回线");
  EXPECT_EQ(l.groups[1].id, "G1");
  EXPECT_EQ(l.groups[1].note, "");
  ASSERT_EQ(l.groups[1].members.size(), 1u);
  EXPECT_EQ(l.groups[1].members[0].id, "Q");
  EXPECT_EQ(l.nodes.size(), 2u);
}

TEST(LayoutElectrical, AuxiliaryRow) {
  // X is fed by A and stands under it; Y has no feeder and takes its share
  // of the width; Z is an auxiliary unit inside a group and stays a row.
  const ScreenLayout l =
      layout_electrical(electrical({unit("A"), aux("X"), aux("Y"), aux("Z")}, {link("A", "X")}, {group("G", {"Z"})}));
  std::vector<std::string> order;
  for (const LayoutNode& n : l.nodes) order.push_back(n.id + ":" + n.style);
  // The auxiliary row is placed after the columns, so Z, a row of the group's column, comes before
  // X although the document lists it later.
  EXPECT_EQ(order, (std::vector<std::string>{"A:electrical_node", "Z:parallel_row", "X:electrical_node",
                                             "Y:electrical_node"}));
}

TEST(LayoutElectrical, AuxiliaryCardsUnderTheirFeeders) {
  const ScreenLayout l = layout_electrical(electrical({unit("A"), aux("X"), aux("Y")}, {link("A", "X")}));
  ASSERT_EQ(l.nodes.size(), 3u);
  EXPECT_EQ(l.nodes[0].rect, (Rect{648, 154, 212, 220}));
  // The 216 px card is centred under A: 754 - 108 = 646.
  EXPECT_EQ(l.nodes[1].rect, (Rect{646, 442, 216, 178}));
  // Y's share is 38 + 2 x 1432 / 3 - 108 = 884.7, 238.7 right of X.
  EXPECT_EQ(l.nodes[2].rect, (Rect{884.7, 442, 216, 178}));
}

TEST(LayoutElectrical, SixAuxiliaryUnitsWithoutFeedersTerminate) {
  model::Screen s = electrical({aux("x1"), aux("x2"), aux("x3"), aux("x4"), aux("x5"), aux("x6")});
  // Goes through layout_screen because the test also reads the geometry report.
  const ScreenLayout l = layout_screen(s);
  std::vector<double> xs;
  for (const LayoutNode& n : l.nodes) xs.push_back(n.rect.x);
  // Even shares are 1432 / 7 = 204.6 px apart, too close for 216 px cards, so a card in the way of
  // an earlier one moves right in steps of 238: 339.1 becomes 577.1, and 543.7 becomes 1019.7
  // after two steps. The right limit is 1470 - 216 = 1254. The last three cards end there on top
  // of each other, which the report lists as three pairs.
  EXPECT_EQ(xs, (std::vector<double>{134.6, 577.1, 1019.7, 1254, 1254, 1254}));
  EXPECT_EQ(l.geometry.errors, (std::vector<std::string>{"设备 x4 与 x5 发生几何重叠", "设备 x4 与 x6 发生几何重叠",
                                                         "设备 x5 与 x6 发生几何重叠"}));
  EXPECT_TRUE(l.busbars.empty());
}

TEST(LayoutElectrical, NextUnplacedAuxUnit) {
  const std::vector<model::Unit> us = {aux("a"), unit("b"), aux("c"), placed(unit("d"), &model::Unit::role, "Aux"),
                                       aux("e")};
  const AliasTable membership = {{"c", "G"}};
  // The search starts at the given index and includes it. From 1 it passes b, which has no role,
  // c, which belongs to a group, and d, whose role differs in case. When nothing is found the
  // result is the number of units, so callers must compare it with the size before using it as an
  // index.
  EXPECT_EQ(next_unplaced_aux_unit(us, 0, membership), 0u);
  EXPECT_EQ(next_unplaced_aux_unit(us, 1, membership), 4u);
  EXPECT_EQ(next_unplaced_aux_unit(us, 5, membership), 5u);
  EXPECT_EQ(next_unplaced_aux_unit({}, 0, membership), 0u);
}

}  // namespace
}  // namespace vexa::design::layout
