/*
 * Checks how links become polylines between cards, how boundary links get their terminals, and
 * which colour a link takes. The tests describe cards as rectangles, turn them into ports with
 * cards(), and pass them to route_edges along with the links and an optional table of aliases. The
 * path depends on where the two cards lie to each other, on the link's kind and on cards in the
 * way. Edge and terminal ids come from the link's place in the input, so dropping a link must not
 * renumber the rest.
 */
#include "vexa-design/src/layout_route.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-design/tests/layout_fixtures.hpp"

namespace vexa::design::layout {
namespace {

using model::XyPair;
using Path = std::vector<XyPair>;
using testing::link;

PortTable cards(std::initializer_list<std::pair<const char*, Rect>> rects) {
  PortTable ports;
  for (const auto& [id, r] : rects) ports.insert_or_assign(id, ports_of(r));
  return ports;
}

// Returns an empty path when the link was dropped, so a case fails on the comparison instead of
// reading the front of an empty vector.
Path route_one(const model::Link& l, const PortTable& ports) {
  const RoutedLinks routed = route_edges(std::vector<model::Link>{l}, ports, {});
  return routed.edges.empty() ? Path{} : routed.edges.front().points_xy;
}

// Cards side by side join at their facing sides, and cards above each other at bottom and top.
// Centres 5 px apart still get one slightly slanted line; at 6 px the link bends halfway, at (280
// + 400) / 2 = 340. With an overlap of 8 px the bend falls at 276, between the source's right side
// and the target's left, so the path runs backwards for a moment. The vertical elbow turns at (200
// + 300) / 2 = 250.
TEST(RouteEdges, ShapesBetweenTwoCards) {
  struct Case {
    const char* name;
    Rect s;
    Rect t;
    Path path;
  };
  // Source card: right 280, cy 150, cx 190, bottom 200.
  const Rect s{100, 100, 180, 100};
  const Case cases[] = {
      {"forward, centres 5 px apart", s, {400, 105, 180, 100}, {{280, 150}, {400, 155}}},
      {"forward, centres 6 px apart", s, {400, 106, 180, 100}, {{280, 150}, {340, 150}, {340, 156}, {400, 156}}},
      {"forward with 8 px of overlap still counts",
       s,
       {272, 300, 180, 100},
       {{280, 150}, {276, 150}, {276, 350}, {272, 350}}},
      {"backward and level", {600, 100, 180, 100}, {100, 109, 180, 100}, {{600, 150}, {280, 159}}},
      {"straight down", s, {103, 300, 180, 100}, {{190, 200}, {193, 300}}},
      {"elbow through the middle row",
       {600, 100, 180, 100},
       {100, 300, 180, 100},
       {{690, 200}, {690, 250}, {190, 250}, {190, 300}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(route_one(link("s", "t"), cards({{"s", c.s}, {"t", c.t}})), c.path) << c.name;
  }
}

// Each return, recycle or bypass link leaves the source's bottom, runs along a lane and enters the
// target's bottom. Lanes start at y 582 and step by 28, but stop at 634: the third would be 638
// and is held there, and the fourth shares that line. The plain link in between uses up no lane.
TEST(RouteEdges, ReturnLikeLinksShareTheLanesBelowInLinkOrder) {
  const PortTable ports = cards({{"a", {100, 100, 180, 100}}, {"b", {600, 100, 180, 100}}});
  const std::vector<model::Link> links = {link("b", "a", "return"), link("a", "b"), link("b", "a", "recycle"),
                                          link("b", "a", "bypass"), link("b", "a", "return")};
  const RoutedLinks routed = route_edges(links, ports, {});
  ASSERT_EQ(routed.edges.size(), 5u);
  EXPECT_EQ(routed.edges[0].points_xy, (Path{{690, 200}, {690, 582}, {190, 582}, {190, 200}}));
  EXPECT_EQ(routed.edges[1].points_xy.size(), 2u);
  EXPECT_EQ(routed.edges[2].points_xy[1][1], 610);
  EXPECT_EQ(routed.edges[3].points_xy[1][1], 634);
  EXPECT_EQ(routed.edges[4].points_xy[1][1], 634);
}

// The detour runs level from the source's centre to x 550, the target's centre, and then straight
// into its top or bottom. It replaces the elbow only if the elbow hits a card and the detour does
// not. In the third check, card y spans x 520 to 580 and y 180 to 240, right across that last
// stretch.
TEST(RouteEdges, ElbowThroughACardDetoursWhenTheDetourIsFree) {
  // s: right 200, cy 150; t: left 500, cx 550, top 300, bottom 400. The
  // middle column x 350 runs through the blocker.
  const Rect s{100, 100, 100, 100};
  const Rect t{500, 300, 100, 100};
  const Rect blocker{320, 200, 60, 100};
  EXPECT_EQ(route_one(link("s", "t"), cards({{"s", s}, {"t", t}, {"x", blocker}})),
            (Path{{200, 150}, {550, 150}, {550, 300}}));
  // Target higher than the source: into its bottom.
  const Rect high_s{100, 300, 100, 100};
  const Rect high_t{500, 100, 100, 100};
  EXPECT_EQ(route_one(link("s", "t"), cards({{"s", high_s}, {"t", high_t}, {"x", blocker}})),
            (Path{{200, 350}, {550, 350}, {550, 200}}));
  // Both blocked: the elbow stays.
  EXPECT_EQ(route_one(link("s", "t"), cards({{"s", s}, {"t", t}, {"x", blocker}, {"y", {520, 180, 60, 60}}})),
            (Path{{200, 150}, {350, 150}, {350, 350}, {500, 350}}));
  // Without a blocker the elbow is kept.
  EXPECT_EQ(route_one(link("s", "t"), cards({{"s", s}, {"t", t}})).size(), 4u);
}

// An inbound terminal sits 84 px left of the card but no further left than 18, and its line starts
// 54 px after it: 300 - 84 = 216, then 270. For the card at x 80 the limit gives 18 and 72. An
// outbound one sits 58 px right of the card, at 1456 at most, and the line stops 2 px short: 780 +
// 58 = 838, then 836.
TEST(RouteEdges, BoundaryTerminals) {
  struct Case {
    const char* name;
    model::Link link;
    Rect card;
    LayoutTerminal terminal;
    Path path;
  };
  model::Link labelled = link("@tank_farm", "p");
  labelled.label = "原油";
  const Case cases[] = {
      {"in, room on the left",
       link("@feed", "p"),
       {300, 150, 180, 100},
       {"term_in_0", "in", "进料", 216, 200, "#60a5fa"},
       {{270, 200}, {300, 200}}},
      {"in, kept on the stage",
       link("@feed", "p"),
       {80, 150, 180, 100},
       {"term_in_0", "in", "进料", 18, 200, "#60a5fa"},
       {{72, 200}, {80, 200}}},
      {"in, with a label",
       labelled,
       {300, 150, 180, 100},
       {"term_in_0", "in", "原油", 216, 200, "#60a5fa"},
       {{270, 200}, {300, 200}}},
      {"out, capped at the right",
       link("p", "@out"),
       {1240, 100, 180, 100},
       {"term_out_0", "out", "出料", 1456, 150, "#60a5fa"},
       {{1420, 150}, {1454, 150}}},
      {"out, room on the right",
       link("p", "@out"),
       {600, 100, 180, 100},
       {"term_out_0", "out", "出料", 838, 150, "#60a5fa"},
       {{780, 150}, {836, 150}}},
  };
  for (const Case& c : cases) {
    const RoutedLinks routed = route_edges(std::vector<model::Link>{c.link}, cards({{"p", c.card}}), {});
    ASSERT_EQ(routed.terminals.size(), 1u) << c.name;
    EXPECT_EQ(routed.terminals[0], c.terminal) << c.name;
    ASSERT_EQ(routed.edges.size(), 1u) << c.name;
    EXPECT_EQ(routed.edges[0].points_xy, c.path) << c.name;
    // The label moves to the terminal, so the edge must not carry it as well or the text would be
    // drawn twice.
    EXPECT_EQ(routed.edges[0].label, "") << c.name;
    EXPECT_EQ(routed.edges[0].from, c.link.from) << c.name;
  }
}

// The first four links find no card to attach to and leave neither an edge nor a terminal behind.
// "@x" looks like a boundary end but has an entry in the port table, which is enough to keep the
// fifth link.
TEST(RouteEdges, DroppedLinksKeepTheIndexesOfLaterOnes) {
  const PortTable ports =
      cards({{"a", {100, 100, 180, 100}}, {"b", {600, 100, 180, 100}}, {"@x", {900, 100, 180, 100}}});
  const std::vector<model::Link> links = {link("a", "ghost"), link("@in", "ghost"), link("ghost", "@out"),
                                          link("@a", "@b"),   link("@a", "@x"),     link("a", "b")};
  const RoutedLinks routed = route_edges(links, ports, {});
  ASSERT_EQ(routed.edges.size(), 2u);
  EXPECT_EQ(routed.edges[0].id, "e_4");  // both ends outside: kept through the target's own card
  EXPECT_EQ(routed.edges[1].id, "e_5");
  ASSERT_EQ(routed.terminals.size(), 1u);
  EXPECT_EQ(routed.terminals[0].id, "term_in_4");
  EXPECT_TRUE(route_edges(std::vector<model::Link>{link("a", "b")}, PortTable{}, {}).edges.empty());
}

// P1 has ports of its own at x 640, yet the alias goes first and the line ends at the left side of
// PG, x 600. The edge still names P1, so the real end of the link is not lost.
TEST(RouteEdges, AliasesRouteToTheGroupButEdgesKeepTheLinkEnds) {
  const PortTable ports =
      cards({{"a", {100, 100, 180, 100}}, {"PG", {600, 100, 180, 100}}, {"P1", {640, 110, 100, 40}}});
  const RoutedLinks routed = route_edges(std::vector<model::Link>{link("a", "P1")}, ports, {{"P1", "PG"}});
  ASSERT_EQ(routed.edges.size(), 1u);
  EXPECT_EQ(routed.edges[0].to, "P1");
  EXPECT_EQ(routed.edges[0].points_xy, (Path{{280, 150}, {600, 150}}));
}

TEST(RouteEdges, CopiesTheLinkIntoTheEdge) {
  model::Link l = link("a", "b", "transfer");
  l.medium = "steam";
  l.label = "蒸汽";
  l.direction = "Bidirectional";
  model::PointDef flow;
  flow.id = "ft1";
  flow.label = "流量";
  l.points.push_back(flow);
  const PortTable ports = cards({{"a", {100, 100, 180, 100}}, {"b", {600, 100, 180, 100}}});
  // The edge is copied because the routing result is a temporary that ends with this statement.
  LayoutEdge e = route_edges(std::vector<model::Link>{l}, ports, {}).edges.at(0);
  EXPECT_EQ(e.id, "e_0");
  EXPECT_EQ(e.medium, "steam");
  EXPECT_EQ(e.kind, "transfer");
  EXPECT_EQ(e.label, "蒸汽");
  EXPECT_EQ(e.color, "#f97316");
  // The direction is compared exactly, so the capital B does not count as bidirectional.
  EXPECT_FALSE(e.bidirectional);
  EXPECT_EQ(e.data_points, l.points);
  l.direction = "bidirectional";
  EXPECT_TRUE(route_edges(std::vector<model::Link>{l}, ports, {}).edges.at(0).bidirectional);
}

// A voltage, even 0, decides the colour before the medium is looked at: steam at 0 kV is not given
// the steam colour. The pairs of rows probe each class at two values, such as 0.4 and 1.5 kV. NaN
// fails every comparison and ends up in the highest class. An unknown medium gets the same colour
// as material.
TEST(LinkColour, VoltageClassesThenMedium) {
  struct Case {
    std::optional<double> kv;
    const char* medium;
    const char* colour;
  };
  const Case cases[] = {
      {0.0, "steam", "#a78bfa"},          {0.01, "water", "#a78bfa"},
      {0.4, "steam", "#38bdf8"},          {1.5, "material", "#38bdf8"},
      {10, "material", "#22c55e"},        {20, "material", "#22c55e"},
      {35, "material", "#f59e0b"},        {66, "material", "#f59e0b"},
      {110, "material", "#f43f5e"},       {std::numeric_limits<double>::quiet_NaN(), "water", "#f43f5e"},
      {std::nullopt, "steam", "#f97316"}, {std::nullopt, "material", "#60a5fa"},
      {std::nullopt, "lava", "#60a5fa"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link_colour(c.kv, c.medium), c.colour) << c.kv.value_or(-1) << " " << c.medium;
  }
}

// The card covers 100 to 200 and is tested as 101 to 199, with its border left out: a line at y
// 101 misses and one at 101.5 hits. This lets a path run along a card's edge. The last argument
// lists ids to leave out, since a link touches the cards at its own ends.
TEST(PathHitsCards, SegmentsAgainstCardsShrunkByOnePixel) {
  const PortTable ports = cards({{"c", {100, 100, 100, 100}}});
  struct Case {
    const char* name;
    Path path;
    bool hits;
  };
  const Case cases[] = {
      {"through the middle", {{50, 150}, {250, 150}, {250, 300}}, true},
      {"along the edge, within the 1 px margin", {{50, 101}, {250, 101}, {250, 300}}, false},
      {"just inside the margin", {{50, 101.5}, {250, 101.5}, {250, 300}}, true},
      {"beside it", {{50, 50}, {250, 50}, {250, 90}, {300, 90}}, false},
      {"second segment", {{50, 50}, {150, 50}, {150, 300}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(path_hits_cards(c.path, ports, {}), c.hits) << c.name;
  EXPECT_FALSE(path_hits_cards(Path{{50, 150}, {250, 150}, {250, 300}}, ports, {"c"}));
}

}  // namespace
}  // namespace vexa::design::layout
