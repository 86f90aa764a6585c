/*
 * Checks rank_along_flow, which gives each unit, or the parallel group standing for it, a column
 * number counted from 0. Explicit orders and the links of the flow decide the columns, and
 * document positions step in for units on a cycle. The results are keyed by group id where a
 * parallel group takes over its members, so a member's own id does not appear.
 */
#include "vexa-design/src/layout_rank.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "vexa-design/tests/layout_fixtures.hpp"

namespace vexa::design::layout {
namespace {

using namespace vexa::design::testing;
using Columns = std::map<std::string, std::size_t>;

// Copying into a sorted map makes the comparison, and the text of a failure, independent of the
// order in which the ranks are returned.
Columns ranked(const model::Screen& s) {
  const auto columns = rank_along_flow(s);
  return Columns(columns.begin(), columns.end());
}

struct Case {
  const char* name;
  model::Screen screen;
  Columns columns;
};

// Only the sequence of the order values counts: 5, 10, 20, 20 become columns 0, 1, 2, 2. With
// mixed orders, A starts no lower than 5 and B follows it at 6 while C stays at 0; closing the
// gaps gives 1, 2 and 0. On a cycle, B and C take their document positions 1 and 2, but an order
// replaces the position, so -7 puts B ahead of A. The link from P1 to P2 joins a group to itself
// and is skipped like a self link, or it would count as a cycle.
TEST(RankAlongFlow, WorkedExamples) {
  const Case cases[] = {
      {"no units", screen({}), {}},
      {"every unit ordered, links ignored",
       screen({unit("A", 10), unit("B", 20), unit("C", 20), unit("D", 5)}, {link("B", "A"), link("D", "C")}),
       {{"A", 1}, {"B", 2}, {"C", 2}, {"D", 0}}},
      {"path of flow links",
       screen(units({"A", "B", "C"}), {link("A", "B"), link("B", "C")}),
       {{"A", 0}, {"B", 1}, {"C", 2}}},
      {"return, recycle and bypass never shape the columns",
       screen(units({"A", "B", "C"}), {link("A", "B"), link("B", "C"), link("C", "A", "return"),
                                       link("C", "B", "recycle"), link("B", "A", "bypass"), link("C", "A", "signal")}),
       {{"A", 0}, {"B", 1}, {"C", 2}}},
      {"transfer counts like flow", screen(units({"A", "B"}), {link("A", "B", "transfer")}), {{"A", 0}, {"B", 1}}},
      {"duplicate link and boundary end",
       screen(units({"A", "B", "C"}), {link("A", "B"), link("A", "B"), link("@feed", "C"), link("B", "ghost")}),
       {{"A", 0}, {"B", 1}, {"C", 0}}},
      {"parallel group stands for its members",
       screen(units({"A", "P1", "P2", "B"}), {link("A", "P1"), link("A", "P2"), link("P1", "B"), link("P1", "P2")},
              {group("PG", {"P1", "P2", "ghost"})}),
       {{"A", 0}, {"PG", 1}, {"B", 2}}},
      {"train and cell groups play no part",
       screen(units({"A", "B"}), {link("A", "B")}, {group("T", {"A", "B"}, "train"), group("C", {"A"}, "cell")}),
       {{"A", 0}, {"B", 1}}},
      {"mixed orders are lower bounds",
       screen({unit("A", 5), unit("B"), unit("C")}, {link("A", "B")}),
       {{"C", 0}, {"A", 1}, {"B", 2}}},
      {"cycle falls back to positions",
       screen(units({"A", "B", "C", "D"}), {link("A", "B"), link("B", "C"), link("C", "B"), link("C", "D")}),
       {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}}},
      {"cycle member with an order takes it",
       screen({unit("A"), unit("B", -7), unit("C")}, {link("B", "C"), link("C", "B")}),
       {{"B", 0}, {"A", 1}, {"C", 2}}},
      {"two independent paths",
       screen(units({"A", "B", "C", "D"}), {link("A", "B"), link("C", "D")}),
       {{"A", 0}, {"C", 0}, {"B", 1}, {"D", 1}}},
      {"self link is skipped", screen(units({"A", "B"}), {link("A", "A"), link("A", "B")}), {{"A", 0}, {"B", 1}}},
      {"group order is the smallest of its members",
       screen({unit("A", 3), unit("P1", 9), unit("P2", 1)}, {}, {group("PG", {"P1", "P2"})}),
       {{"PG", 0}, {"A", 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ranked(c.screen), c.columns) << c.name;
}

// The link to P moves G2, the last group naming it, to column 1. G1 still stands for Q, which has
// no links, and stays in column 0.
TEST(RankAlongFlow, UnitInSeveralParallelGroupsBelongsToTheLast) {
  const model::Screen s =
      screen(units({"A", "P", "Q"}), {link("A", "P")}, {group("G1", {"P", "Q"}), group("G2", {"P"})});
  EXPECT_EQ(ranked(s), (Columns{{"A", 0}, {"G2", 1}, {"G1", 0}}));
  EXPECT_EQ(parallel_membership(s).at("P"), "G2");
}

}  // namespace
}  // namespace vexa::design::layout
