/*
 * Places one hub card in the middle with its neighbours in a lane on each side, or a centred grid
 * when no unit is marked as hub. Both ways of placing fill the node list and the port table
 * together, and the links are routed from that table afterwards. Units are copied into the nodes,
 * while the side lists only point into the screen.
 */
#include "vexa-design/src/layout_portal.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vexa-design/src/layout_route.hpp"

namespace vexa::design::layout {
namespace {

using Units = std::vector<const model::Unit*>;

// zone is optional; an absent one equals no word, so such a unit is judged by its role alone.
bool says(const model::Unit& u, std::string_view word) { return u.role == word || u.zone == word; }

const model::Unit* hub_of(const model::Screen& screen) {
  for (const model::Unit& u : screen.units) {
    if (says(u, "hub")) return &u;
  }
  return nullptr;
}

bool linked(const model::Screen& screen, const std::string& from, const std::string& to) {
  return std::any_of(screen.links.begin(), screen.links.end(),
                     [&](const model::Link& l) { return l.from == from && l.to == to; });
}

struct Sides {
  Units left;
  Units right;
};

Sides sides_of(const model::Screen& screen, const model::Unit& hub) {
  Sides s;
  for (const model::Unit& u : screen.units) {
    if (u.id == hub.id) continue;
    const bool from_hub = linked(screen, hub.id, u.id);
    // The order of the tests decides mixed cases. A one-way link into the hub puts even a waste
    // unit on the left, while links in both directions lead to the right unless the unit says
    // supply. Units that match nothing go to the shorter side, the left on a tie, so three of them
    // land left, right, left.
    if (says(u, "supply") || (linked(screen, u.id, hub.id) && !from_hub)) {
      s.left.push_back(&u);
    } else if (says(u, "waste") || says(u, "exhaust") || from_hub) {
      s.right.push_back(&u);
    } else {
      (s.left.size() <= s.right.size() ? s.left : s.right).push_back(&u);
    }
  }
  return s;
}

std::string zone_name(const model::Screen& screen, std::initializer_list<std::string_view> ids, std::string_view lane,
                      const char* fallback) {
  for (const model::Zone& z : screen.zones) {
    // The first zone in document order wins, whether it matches by id or by lane.
    if (std::find(ids.begin(), ids.end(), z.id) != ids.end() || z.lane == lane) return z.name;
  }
  return fallback;
}

void place_with_hub(const model::Screen& screen, const model::Unit& hub, ScreenLayout& layout, PortTable& ports) {
  const Sides sides = sides_of(screen, hub);
  layout.zones.push_back(LayoutZone{"portal_left", zone_name(screen, {"supply"}, "left", "上游供给子系统"),
                                    Rect{24, 68, 514, 550}, static_cast<std::uint32_t>(sides.left.size())});
  layout.zones.push_back(LayoutZone{"portal_right",
                                    zone_name(screen, {"waste", "exhaust"}, "right", "下游排废与处理子系统"),
                                    Rect{970, 68, 514, 550}, static_cast<std::uint32_t>(sides.right.size())});
  // The hub spans 606 to 902, centred on the stage at 754 and 68 px from either frame.
  const Rect hub_rect{606, 232, 296, 224};
  layout.nodes.push_back(LayoutNode{hub.id, hub, "portal_hub", hub_rect});
  ports.insert_or_assign(hub.id, ports_of(hub_rect));
  place_side_lane(SideLane{}, layout.nodes, ports, sides.left, 34);
  place_side_lane(SideLane{}, layout.nodes, ports, sides.right, 980);
}

void place_grid(const model::Screen& screen, ScreenLayout& layout, PortTable& ports) {
  const std::size_t count = screen.units.size();
  const std::size_t columns = count >= 5 ? 3 : 2;
  const double t = static_cast<double>(columns);
  const double r = static_cast<double>(std::max<std::size_t>((count + columns - 1) / columns, 1));
  const double cw = std::min((1396 - 28 * (t - 1)) / t, 520.0);
  // Two rows get the cap of 238 and three rows exactly 156. From four rows on the minimum of 156
  // outweighs the fit, and y0 stays at 82.
  const double ch = std::min(std::max((520 - 26 * (r - 1)) / r, 156.0), 238.0);
  const double x0 = (kStageWidth - (t * cw + 28 * (t - 1))) / 2;
  const double y0 = std::max((524 - (r * ch + 26 * (r - 1))) / 2, 0.0) + 82;
  for (std::size_t k = 0; k < count; ++k) {
    const model::Unit& u = screen.units[k];
    const double col = static_cast<double>(k % columns);
    const double row = static_cast<double>(k / columns);
    const Rect rect{r1(col * (cw + 28) + x0), r1(row * (ch + 26) + y0), r1(cw), r1(ch)};
    layout.nodes.push_back(LayoutNode{u.id, u, "portal_card", rect});
    ports.insert_or_assign(u.id, ports_of(rect));
  }
}

}  // namespace

void place_side_lane(const SideLane& lane, std::vector<LayoutNode>& nodes, PortTable& ports,
                     std::span<const model::Unit* const> units, double x) {
  constexpr double kHeaderBand = 34;
  constexpr double kGap = 20;
  const double usable = lane.height - 46;
  const double n = static_cast<double>(units.size());
  // Keeps the division valid for an empty side, where the loop then places nothing.
  const double n1 = std::max(n, 1.0);
  // With a lane height of 546, usable is 500: three cards become 153.3 high and fill it, while a
  // single card stops at 220 and is centred.
  const double ch = std::min(std::max((usable - kGap * (n - 1)) / n1, 132.0), 220.0);
  const double y0 = std::max((usable - (n1 * ch + kGap * (n - 1))) / 2, 0.0) + lane.top + kHeaderBand;
  const double card_x = r1(x + 8);
  const double card_w = r1(lane.width - 16);
  for (std::size_t k = 0; k < units.size(); ++k) {
    const Rect rect{card_x, r1(static_cast<double>(k) * (ch + kGap) + y0), card_w, r1(ch)};
    nodes.push_back(LayoutNode{units[k]->id, *units[k], "portal_card", rect});
    ports.insert_or_assign(units[k]->id, ports_of(rect));
  }
}

ScreenLayout layout_portal(const model::Screen& screen) {
  ScreenLayout layout;
  layout.archetype = "portal";
  PortTable ports;
  if (const model::Unit* hub = hub_of(screen)) {
    place_with_hub(screen, *hub, layout, ports);
  } else {
    place_grid(screen, layout, ports);
  }
  // Has to follow the placing, which fills ports. The empty alias table means no link end is
  // redirected to another node.
  RoutedLinks routed = route_edges(screen.links, ports, AliasTable{});
  layout.edges = std::move(routed.edges);
  layout.terminals = std::move(routed.terminals);
  return layout;
}

}  // namespace vexa::design::layout
