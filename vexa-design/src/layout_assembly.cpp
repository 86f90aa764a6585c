#include "vexa-design/src/layout_assembly.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "vexa-design/src/layout_rank.hpp"
#include "vexa-design/src/layout_route.hpp"

namespace vexa::design::layout {
namespace {

using Stations = std::vector<const model::Unit*>;

struct Lanes {
  Stations upper;
  Stations lower;
  Stations main;
};

constexpr double kBoxTopUpper = 100;
constexpr double kBoxTopLower = 374;
constexpr double kBoxTopMain = 204;

Lanes lanes_of(const model::Screen& screen) {
  Lanes lanes;
  for (const model::Unit& u : screen.units) {
    Stations& list = u.lane == "upper" ? lanes.upper : u.lane == "lower" ? lanes.lower : lanes.main;
    list.push_back(&u);
  }
  const auto by_order = [](const model::Unit* a, const model::Unit* b) {
    return a->order.value_or(0) < b->order.value_or(0);
  };
  for (Stations* list : {&lanes.upper, &lanes.lower, &lanes.main})
    std::stable_sort(list->begin(), list->end(), by_order);
  return lanes;
}

std::string zone_name(const model::Screen& screen, std::string_view lane, const char* fallback) {
  for (const model::Zone& z : screen.zones) {
    if (z.lane == lane) return z.name;
  }
  return fallback;
}

void place_card(ScreenLayout& layout, PortTable& ports, const model::Unit& unit, const Rect& rect) {
  layout.nodes.push_back(LayoutNode{unit.id, unit, "assembly_station", rect});
  ports.insert_or_assign(unit.id, ports_of(rect));
}

void place_three_lanes(const model::Screen& screen, const Lanes& lanes, ScreenLayout& layout, PortTable& ports) {
  const double b = static_cast<double>(std::max(lanes.upper.size(), lanes.lower.size()));
  const double m = static_cast<double>(lanes.main.size());
  const double wb = std::clamp(b / std::max(m + b, 1.0) * 1300 + 16, 452.0, 585.0);
  const double mx = 104 + wb + 86;
  const double mw = 1404 - mx;
  layout.zones.push_back(
      LayoutZone{"lane_upper", zone_name(screen, "upper", "上支路"), Rect{90, 66, r1(20 + wb), 250}, {}});
  layout.zones.push_back(
      LayoutZone{"lane_lower", zone_name(screen, "lower", "下支路"), Rect{90, 340, r1(20 + wb), 250}, {}});
  layout.zones.push_back(
      LayoutZone{"lane_main", zone_name(screen, "main", "合装主线"), Rect{r1(mx - 14), 162, r1(mw + 24), 344}, {}});
  place_lane_stations(layout.nodes, ports, lanes.upper, 104, kBoxTopUpper, wb - 8, 208);
  place_lane_stations(layout.nodes, ports, lanes.lower, 104, kBoxTopLower, wb - 8, 208);
  place_lane_stations(layout.nodes, ports, lanes.main, mx, kBoxTopMain, mw - 4, 290);
}

// Missing orders sort as 999; equal orders by id, so the line does not
// depend on where in the document a unit was written.
Stations single_line_order(const model::Screen& screen) {
  Stations all;
  for (const model::Unit& u : screen.units) all.push_back(&u);
  std::stable_sort(all.begin(), all.end(), [](const model::Unit* a, const model::Unit* b) {
    const std::int32_t oa = a->order.value_or(999);
    const std::int32_t ob = b->order.value_or(999);
    return oa != ob ? oa < ob : a->id < b->id;
  });
  return all;
}

void place_single_line(const model::Screen& screen, ScreenLayout& layout, PortTable& ports) {
  const double left = any_link(screen, [](const model::Link& l) { return l.from.starts_with('@'); }) ? 118 : 44;
  const double right = any_link(screen, [](const model::Link& l) { return l.to.starts_with('@'); }) ? 118 : 44;
  const double width = kStageWidth - left - right;
  const Stations all = single_line_order(screen);
  const std::size_t count = all.size();
  const double n = static_cast<double>(count);
  if (count <= 6) {
    const double n1 = std::max(n, 1.0);
    const double g = std::clamp(0.03 * width, 20.0, 38.0);
    const double cw = std::min((width - (n1 - 1) * g) / n1, 214.0);
    const double x0 = left + (width - (n * cw + (n1 - 1) * g)) / 2;
    for (std::size_t i = 0; i < count; ++i) {
      place_card(layout, ports, *all[i], Rect{r1(x0 + static_cast<double>(i) * (cw + g)), 214, r1(cw), 224});
    }
    return;
  }
  const std::size_t first = (count + 1) / 2;
  const double f = static_cast<double>(first);
  const double cw = std::min((width - (f - 1) * 28) / f, 216.0);
  const double x0 = left + (width - (f * cw + (f - 1) * 28)) / 2;
  const double pitch = cw + 28;
  for (std::size_t i = 0; i < count; ++i) {
    // The second row runs back from under the last card of the first.
    const bool upper = i < first;
    const double slot = upper ? static_cast<double>(i) : static_cast<double>(first - 1 - (i - first));
    place_card(layout, ports, *all[i], Rect{r1(x0 + slot * pitch), upper ? 84.0 : 372.0, r1(cw), 210});
  }
}

}  // namespace

void place_lane_stations(std::vector<LayoutNode>& nodes, PortTable& ports, std::span<const model::Unit* const> stations,
                         double bx, double by, double bw, double bh) {
  if (stations.empty()) return;
  const double n = static_cast<double>(stations.size());
  const double g = std::clamp(0.04 * bw, 16.0, 28.0);
  const double cw = std::min((bw - (n - 1) * g) / n, 192.0);
  const double ch = std::min(bh - 18, 188.0);
  const double x0 = bx + (bw - (n * cw + (n - 1) * g)) / 2;
  const double yc = by + (bh - ch) / 2;
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const Rect rect{r1(x0 + static_cast<double>(i) * (cw + g)), r1(yc), r1(cw), r1(ch)};
    nodes.push_back(LayoutNode{stations[i]->id, *stations[i], "assembly_station", rect});
    ports.insert_or_assign(stations[i]->id, ports_of(rect));
  }
}

ScreenLayout layout_assembly(const model::Screen& screen) {
  ScreenLayout layout;
  layout.archetype = "assembly";
  PortTable ports;
  const Lanes lanes = lanes_of(screen);
  if (!lanes.upper.empty() && !lanes.lower.empty() && !lanes.main.empty()) {
    place_three_lanes(screen, lanes, layout, ports);
  } else {
    place_single_line(screen, layout, ports);
  }
  RoutedLinks routed = route_edges(screen.links, ports, AliasTable{});
  layout.edges = std::move(routed.edges);
  layout.terminals = std::move(routed.terminals);
  return layout;
}

ScreenLayout layout_web(const model::Screen& screen) {
  ScreenLayout layout = layout_assembly(screen);
  layout.archetype = "web";
  constexpr double kRowReach = 24;
  std::vector<double> centres;
  for (LayoutNode& node : layout.nodes) {
    node.style = "web_station";
    const double c = r1(node.rect.y + node.rect.h / 2);
    const bool known =
        std::any_of(centres.begin(), centres.end(), [&](double k) { return std::abs(k - c) < kRowReach; });
    if (!known) centres.push_back(c);
  }
  for (std::size_t i = 0; i < centres.size(); ++i) {
    double x_min = std::numeric_limits<double>::infinity();
    double x_max = -x_min;
    for (const LayoutNode& node : layout.nodes) {
      if (std::abs(node.rect.y + node.rect.h / 2 - centres[i]) >= kRowReach) continue;
      x_min = std::min(x_min, node.rect.x);
      x_max = std::max(x_max, node.rect.x + node.rect.w);
    }
    layout.busbars.push_back(LayoutBusbar{
        "web_axis_" + std::to_string(i), i == 0 ? "连续料带 / 温区主轴" : "折返段主轴", "web_axis", "#f59e0b",
        r1(std::max(x_min - 18, 20.0)), centres[i], r1(std::min(x_max + 18, 1488.0)), centres[i]});
  }
  return layout;
}

}  // namespace vexa::design::layout
