/*
 * Checks the fleet layout, which sorts units into zone lanes side by side and fills each lane with
 * a grid of equal cards, drawing neither links nor terminals. The number of units in a lane
 * decides its columns, the columns decide its share of the width, and the card size follows from
 * both. The helpers build lanes of a given size, and the tests compare zones, counts and card
 * rectangles.
 */
#include "vexa-design/src/layout_fleet.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-design/tests/layout_fixtures.hpp"

namespace vexa::design::layout {
namespace {

using namespace vexa::design::testing;

// The zone id need not exist in the screen; the lane collection cases use this for unknown zones.
model::Unit in(const std::string& id, const char* zone_id) { return placed(unit(id), &model::Unit::zone, zone_id); }

std::vector<model::Unit> many(const char* prefix, const char* zone_id, int n) {
  std::vector<model::Unit> out;
  for (int i = 0; i < n; ++i) out.push_back(in(prefix + std::to_string(i), zone_id));
  return out;
}

model::Screen fleet(std::vector<model::Unit> us, std::vector<model::Zone> zs, std::vector<model::Link> ls = {}) {
  model::Screen s = screen(std::move(us), std::move(ls), {}, "fleet");
  s.zones = std::move(zs);
  return s;
}

std::vector<std::string> zone_summary(const ScreenLayout& l) {
  std::vector<std::string> out;
  // A zone without a count prints 99, a number none of the cases expects, so a missing count fails
  // the comparison.
  for (const LayoutZone& z : l.zones) out.push_back(z.id + " " + z.name + " " + std::to_string(z.count.value_or(99)));
  return out;
}

TEST(LayoutFleet, OneZoneOfFive) {
  const ScreenLayout l = layout_fleet(fleet(many("m", "z1", 5), {zone("z1", "一号车间")}, {link("m0", "m1")}));
  EXPECT_EQ(l.archetype, "fleet");
  ASSERT_EQ(l.zones.size(), 1u);
  EXPECT_EQ(l.zones[0], (LayoutZone{"z1", "一号车间", Rect{28, 60, 1452, 562}, 5}));
  ASSERT_EQ(l.nodes.size(), 5u);
  // Five units make three columns. Inside 16 px side margins and with 14 px gaps, a card is (1452
  // - 32 - 28) / 3 = 464 px wide. The 46 px head and 16 px foot leave 500 px for two rows: (500 -
  // 14) / 2 = 243.
  EXPECT_EQ(l.nodes[0].rect, (Rect{44, 106, 464, 243}));
  EXPECT_EQ(l.nodes[2].rect, (Rect{1000, 106, 464, 243}));
  EXPECT_EQ(l.nodes[3].rect, (Rect{44, 363, 464, 243}));
  EXPECT_EQ(l.nodes[4].style, "fleet_card");
  EXPECT_TRUE(l.edges.empty());
  EXPECT_TRUE(l.terminals.empty());
}

TEST(LayoutFleet, LanesShareTheWidthByColumns) {
  std::vector<model::Unit> us = many("b", "z2", 6);
  // a0 is written between two units of the other zone, to show that nodes come out lane by lane
  // and not in document order.
  us.insert(us.begin() + 2, in("a0", "z1"));
  const ScreenLayout l = layout_fleet(fleet(us, {zone("z1", "甲"), zone("z2", "乙")}));
  ASSERT_EQ(l.zones.size(), 2u);
  // The 18 px gap leaves 1434 px for 2 + 3 columns, so the first lane gets two fifths, 573.6, even
  // though its second column stays empty.
  EXPECT_EQ(l.zones[0].rect, (Rect{28, 60, 573.6, 562}));
  EXPECT_EQ(l.zones[1].rect, (Rect{619.6, 60, 860.4, 562}));
  ASSERT_EQ(l.nodes.size(), 7u);
  EXPECT_EQ(l.nodes[0].id, "a0");
  EXPECT_EQ(l.nodes[1].id, "b0");
  EXPECT_EQ(l.nodes[1].rect.x, r1(619.6 + 16));
}

TEST(LayoutFleet, LaneCollection) {
  struct Case {
    const char* name;
    model::Screen screen;
    std::vector<std::string> zones;
  };
  // The fallback lanes differ: without zones there is one lane for the whole screen, present even
  // when it is empty, while with zones the leftover lane appears only when a unit needs it.
  const Case cases[] = {
      {"no zones and no units", fleet({}, {}), {"z_all 独立设备单元 0"}},
      {"no zones: every unit in one lane", fleet({in("a", "z9"), unit("b")}, {}), {"z_all 独立设备单元 2"}},
      {"missing and unknown zones come last",
       fleet({unit("a"), in("b", "z1"), in("c", "nowhere")}, {zone("z1", "甲"), zone("z2", "空")}),
       {"z1 甲 1", "z_other 其他独立单元 2"}},
      {"a repeated zone id makes one lane at its first place",
       fleet({in("a", "z2"), in("b", "z1")}, {zone("z1", "甲"), zone("z2", "乙"), zone("z1", "重复")}),
       {"z1 甲 1", "z2 乙 1"}},
      {"zones without units draw nothing", fleet({}, {zone("z1", "甲")}), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(zone_summary(layout_fleet(c.screen)), c.zones) << c.name;
}

TEST(LayoutFleet, ColumnsPerLane) {
  struct Case {
    std::vector<int> lane_sizes;
    std::vector<double> card_widths;  // of each lane's first card
  };
  // Columns: one lane min(max(ceil(n / 2), 2), 4); several lanes 2 or 1 for
  // n < 3 (1 from three lanes on), 2 for 3 or 4 units, 3 from five. The
  // lanes share the width by their columns.
  const Case cases[] = {
      {{1}, {703}}, {{9}, {344.5}}, {{2, 4}, {335.5, 335.5}}, {{2, 5}, {263.8, 266.8}}, {{1, 1, 3}, {322, 322, 331}},
  };
  for (const Case& c : cases) {
    std::vector<model::Unit> us;
    std::vector<model::Zone> zs;
    for (std::size_t i = 0; i < c.lane_sizes.size(); ++i) {
      const std::string id = "z" + std::to_string(i);
      zs.push_back(zone(id, id));
      for (const model::Unit& u : many(id.c_str(), id.c_str(), c.lane_sizes[i])) us.push_back(u);
    }
    const ScreenLayout l = layout_fleet(fleet(us, zs));
    std::vector<double> widths;
    // Nodes follow the lane order, so adding up the lane sizes leads to the first card of each
    // lane.
    std::size_t first = 0;
    for (int size : c.lane_sizes) {
      widths.push_back(l.nodes[first].rect.w);
      first += static_cast<std::size_t>(size);
    }
    EXPECT_EQ(widths, c.card_widths) << c.lane_sizes.size() << " lanes, first of " << c.lane_sizes[0];
  }
}

}  // namespace
}  // namespace vexa::design::layout
