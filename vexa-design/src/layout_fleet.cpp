/*
 * Splits the units of a screen into lanes by zone, picks a number of card columns for each lane
 * and shares the stage width among the lanes in proportion to those columns. Lanes hold pointers
 * into the screen's units, so the screen must outlive them, while each placed node takes its own
 * copy of the unit. The order set while grouping is also the left-to-right order of the frames.
 */
#include "vexa-design/src/layout_fleet.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexa::design::layout {
namespace {

constexpr double kLaneGap = 18;
constexpr double kCardGap = 14;

struct Lane {
  std::string id;
  std::string name;
  std::vector<const model::Unit*> units;
};

std::vector<Lane> lanes_of(const model::Screen& screen) {
  if (screen.zones.empty()) {
    Lane all{"z_all", "独立设备单元", {}};
    for (const model::Unit& u : screen.units) all.units.push_back(&u);
    return {std::move(all)};
  }
  std::vector<Lane> lanes;
  std::unordered_map<std::string, std::size_t> index;
  for (const model::Zone& z : screen.zones) {
    if (index.try_emplace(z.id, lanes.size()).second) lanes.push_back(Lane{z.id, z.name, {}});
  }
  Lane other{"z_other", "其他独立单元", {}};
  for (const model::Unit& u : screen.units) {
    auto lane = u.zone ? index.find(*u.zone) : index.end();
    (lane == index.end() ? other : lanes[lane->second]).units.push_back(&u);
  }
  // Empty lanes go only after the units are assigned, since index holds positions in lanes that
  // erasing would shift.
  std::erase_if(lanes, [](const Lane& l) { return l.units.empty(); });
  if (!other.units.empty()) lanes.push_back(std::move(other));
  return lanes;
}

std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

std::size_t columns_of(std::size_t n, std::size_t lanes) {
  // A lone lane gets half its unit count as columns, held within 2 to 4, so 5 units give 3
  // columns.
  if (lanes == 1) return std::min<std::size_t>(std::max<std::size_t>(ceil_div(n, 2), 2), 4);
  if (n < 3) return lanes < 3 ? 2 : 1;
  return n <= 4 ? 2 : 3;
}

void place_lane(ScreenLayout& layout, const Lane& lane, std::size_t columns, double x, double lw) {
  const std::size_t n = lane.units.size();
  layout.zones.push_back(LayoutZone{lane.id, lane.name, Rect{r1(x), 60, r1(lw), 562}, static_cast<std::uint32_t>(n)});
  const double c = static_cast<double>(columns);
  const double cw = (lw - 32 - kCardGap * (c - 1)) / c;
  // An empty z_all lane still counts as one row, which keeps the division for ch valid.
  const double rows = static_cast<double>(std::max<std::size_t>(ceil_div(n, columns), 1));
  const double ch = std::min((500 - kCardGap * (rows - 1)) / rows, 246.0);
  for (std::size_t k = 0; k < n; ++k) {
    const double col = static_cast<double>(k % columns);
    const double row = static_cast<double>(k / columns);
    const Rect rect{r1(col * (cw + kCardGap) + x + 16), r1(row * (ch + kCardGap) + 106), r1(cw), r1(ch)};
    layout.nodes.push_back(LayoutNode{lane.units[k]->id, *lane.units[k], "fleet_card", rect});
  }
}

}  // namespace

ScreenLayout layout_fleet(const model::Screen& screen) {
  ScreenLayout layout;
  layout.archetype = "fleet";
  const std::vector<Lane> lanes = lanes_of(screen);
  std::vector<std::size_t> columns;
  std::size_t total = 0;
  for (const Lane& lane : lanes) total += columns.emplace_back(columns_of(lane.units.size(), lanes.size()));
  // Two lanes of 2 and 6 units get 2 and 3 columns: 1434 px are shared as 573.6 and 860.4, and the
  // last frame ends at 1480, 28 px from the stage edge.
  const double available = 1452 - kLaneGap * (static_cast<double>(lanes.size()) - 1);
  const double t = static_cast<double>(std::max<std::size_t>(total, 1));
  double x = 28;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const double lw = static_cast<double>(columns[i]) / t * available;
    place_lane(layout, lanes[i], columns[i], x, lw);
    x += lw + kLaneGap;
  }
  return layout;
}

}  // namespace vexa::design::layout
