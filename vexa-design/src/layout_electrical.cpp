#include "vexa-design/src/layout_electrical.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "vexa-design/src/layout_rank.hpp"
#include "vexa-design/src/layout_route.hpp"

namespace vexa::design::layout {
namespace {

constexpr double kBandTop = 106;
constexpr double kSlotGap = 16;
constexpr double kBusY = 74;
constexpr double kAuxTop = 442;
constexpr double kAuxWidth = 216;
constexpr double kAuxHeight = 178;
constexpr double kAuxClearance = 234;
constexpr double kAuxStep = 238;

// A unit id, or the id of the parallel group standing for its members.
using Slot = FlowEntry;

struct Tables {
  std::unordered_map<std::string, const model::Unit*> units;
  std::unordered_map<std::string, const model::Group*> groups;  // kind "parallel" only
  AliasTable membership;
  std::vector<const model::Unit*> aux;
  std::unordered_set<std::string> aux_ids;
};

struct Margins {
  double left = 0;
  double right = 0;
  double width = 0;
};

struct ColumnRecord {
  double x_left = 0;
  double x_right = 0;
  std::optional<double> voltage;
};

struct Placement {
  ScreenLayout layout;
  PortTable ports;
  std::vector<ColumnRecord> columns;
};

// Where one column goes: its left edge, width and slot height.
struct ColumnFrame {
  double x = 0;
  double w = 0;
  double slot_h = 0;
};

Tables tables_of(const model::Screen& screen) {
  Tables t;
  for (const model::Unit& u : screen.units) t.units.insert_or_assign(u.id, &u);
  for (const model::Group& g : screen.groups) {
    if (g.kind == "parallel") t.groups.insert_or_assign(g.id, &g);
  }
  t.membership = parallel_membership(screen);
  const std::span<const model::Unit> units = screen.units;
  for (std::size_t i = next_unplaced_aux_unit(units, 0, t.membership); i < units.size();
       i = next_unplaced_aux_unit(units, i + 1, t.membership)) {
    t.aux.push_back(&units[i]);
    t.aux_ids.insert(units[i].id);
  }
  return t;
}

std::vector<std::vector<Slot>> columns_of(const model::Screen& screen, const Tables& t) {
  return flow_columns(screen, t.membership, t.groups, [&](const model::Unit& u) { return t.aux_ids.contains(u.id); });
}

Margins margins_of(const model::Screen& screen) {
  const double left = any_link(screen, [](const model::Link& l) { return l.from.starts_with('@'); }) ? 126 : 38;
  const double right = any_link(screen, [](const model::Link& l) { return l.to.starts_with('@'); }) ? 126 : 38;
  return Margins{left, right, kStageWidth - left - right};
}

double weight_of(const std::vector<Slot>& slots, const Tables& t) {
  if (std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.group; })) return 1.38;
  if (slots.size() == 1) {
    auto u = t.units.find(slots[0].key);
    if (u != t.units.end() && u->second->kind == "breaker") return 0.96;
  }
  return 1.0;
}

// The members a group's block shows: units of the document that the
// membership map gives to this group, so a unit listed by several parallel
// groups is drawn once, in the last of them.
std::vector<const model::Unit*> members_of(const model::Group& group, const Tables& t) {
  std::vector<const model::Unit*> out;
  for (const std::string& id : group.members) {
    auto u = t.units.find(id);
    if (u != t.units.end() && t.membership.at(id) == group.id) out.push_back(u->second);
  }
  return out;
}

void take_voltage(std::optional<double>& column, const model::Unit& unit) {
  if (!column && unit.voltage_kv) column = unit.voltage_kv;
}

void place_unit(Placement& p, const model::Unit& unit, const ColumnFrame& c, double slot_y,
                std::optional<double>& voltage) {
  const bool breaker = unit.kind == "breaker";
  const double w = breaker ? std::clamp(c.w - 4, 156.0, 188.0) : std::clamp(c.w - 6, 152.0, 212.0);
  const double h = breaker ? std::clamp(c.slot_h - 14, 168.0, 198.0) : std::clamp(c.slot_h - 14, 174.0, 220.0);
  const Rect rect{r1(c.x + (c.w - w) / 2), r1(slot_y + (c.slot_h - h) / 2), r1(w), r1(h)};
  p.layout.nodes.push_back(LayoutNode{unit.id, unit, "electrical_node", rect});
  p.ports.insert_or_assign(unit.id, ports_of(rect));
  take_voltage(voltage, unit);
}

void place_group(Placement& p, const model::Group& group, const Tables& t, const ColumnFrame& c, double slot_y,
                 std::optional<double>& voltage) {
  const std::vector<const model::Unit*> members = members_of(group, t);
  const double m = static_cast<double>(std::max<std::size_t>(members.size(), 1));
  const double row_h = std::clamp((c.slot_h - 46 - 10 * (m - 1)) / m, 74.0, 112.0);
  const double block_h = std::min(c.slot_h, m * row_h + 10 * (m - 1) + 46);
  const double block_y = slot_y + std::max(0.0, (c.slot_h - block_h) / 2);
  const double inner = std::max(c.w - 52, 160.0);
  const double inner_x = r1(c.x + (c.w - inner) / 2);
  LayoutGroup frame{group.id,
                    "parallel",
                    group.note.value_or("并联集电回线"),
                    Rect{r1(c.x), r1(block_y), r1(c.w), r1(block_h)},
                    r1(c.x + 12),
                    r1(c.x + c.w - 12),
                    {}};
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Rect rect{inner_x, r1(block_y + 34 + static_cast<double>(i) * (row_h + 10)), r1(inner), r1(row_h)};
    p.layout.nodes.push_back(LayoutNode{members[i]->id, *members[i], "parallel_row", rect});
    p.ports.insert_or_assign(members[i]->id, ports_of(rect));
    frame.members.push_back(LayoutMember{members[i]->id, rect});
    take_voltage(voltage, *members[i]);
  }
  p.ports.insert_or_assign(group.id, NodePorts{frame.in_header_x, frame.out_header_x, r1(c.x + c.w / 2),
                                               r1(block_y + block_h / 2), r1(block_y), r1(block_y + block_h)});
  p.layout.groups.push_back(std::move(frame));
}

void place_columns(Placement& p, const std::vector<std::vector<Slot>>& columns, const Tables& t, const Margins& m) {
  std::vector<double> weights;
  double total = 0;
  for (const auto& slots : columns) total += weights.emplace_back(weight_of(slots, t));
  total = std::max(total, 1.0);
  const double gap = std::min(std::max(m.width * 0.048, 40.0), 68.0);
  const double count = static_cast<double>(columns.size());
  const double avail = m.width - gap * std::max(count - 1, 0.0);
  const double band_h = t.aux.empty() ? 492 : 316;
  double x = m.left;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const double n = static_cast<double>(std::max<std::size_t>(columns[i].size(), 1));
    const ColumnFrame c{x, weights[i] / total * avail, (band_h - kSlotGap * (n - 1)) / n};
    std::optional<double> voltage;
    for (std::size_t s = 0; s < columns[i].size(); ++s) {
      const double slot_y = kBandTop + static_cast<double>(s) * (c.slot_h + kSlotGap);
      const Slot& slot = columns[i][s];
      if (slot.group) {
        place_group(p, *t.groups.at(slot.key), t, c, slot_y, voltage);
      } else if (auto u = t.units.find(slot.key); u != t.units.end()) {
        place_unit(p, *u->second, c, slot_y, voltage);
      }
    }
    p.columns.push_back(ColumnRecord{x, x + c.w, voltage});
    x += c.w + gap;
  }
}

// Under the card that feeds the unit, else at its share of the width.
double aux_anchor(const model::Screen& screen, const model::Unit& unit, std::size_t k, const Placement& p,
                  const Tables& t, const Margins& m) {
  const double spacing = m.width / static_cast<double>(t.aux.size() + 1);
  const double spread = m.left + static_cast<double>(k) * spacing - kAuxWidth / 2;
  auto feeder =
      std::find_if(screen.links.begin(), screen.links.end(), [&](const model::Link& l) { return l.to == unit.id; });
  if (feeder == screen.links.end()) return spread;
  auto member = t.membership.find(feeder->from);
  auto port = p.ports.find(member == t.membership.end() ? feeder->from : member->second);
  return port == p.ports.end() ? spread : port->second.cx - kAuxWidth / 2;
}

// Moves right past every card within the clearance; a card pushed against
// the right bound stays there even when it still overlaps, and the geometry
// check reports it.
double clear_of(double x, const std::vector<double>& placed, double xr) {
  const auto crowded = [&](double at) {
    return std::any_of(placed.begin(), placed.end(),
                       [&](double other) { return std::abs(other - at) < kAuxClearance; });
  };
  while (crowded(x)) {
    const double next = std::min(x + kAuxStep, xr);
    if (next == x) break;
    x = next;
  }
  return x;
}

void place_aux_row(Placement& p, const model::Screen& screen, const Tables& t, const Margins& m) {
  const double xr = kStageWidth - m.right - kAuxWidth;
  std::vector<double> placed;
  for (std::size_t k = 1; k <= t.aux.size(); ++k) {
    const model::Unit& unit = *t.aux[k - 1];
    double x = std::min(xr, std::max(m.left, aux_anchor(screen, unit, k, p, t, m)));
    x = clear_of(x, placed, xr);
    placed.push_back(x);
    const Rect rect{r1(x), kAuxTop, kAuxWidth, kAuxHeight};
    p.layout.nodes.push_back(LayoutNode{unit.id, unit, "electrical_node", rect});
    p.ports.insert_or_assign(unit.id, ports_of(rect));
  }
}

std::string bus_label(std::optional<double> v) {
  if (!v) return "一次主母线";
  if (*v <= 0.01) return "直流侧 DC";
  const double whole = std::round(*v);
  if (std::abs(*v - whole) < 0.05) return fmt::format("{:.0f} kV 交流母线", whole);
  return fmt::format("{:.1f} kV 交流母线", *v);
}

void place_busbars(Placement& p) {
  const std::vector<ColumnRecord>& cols = p.columns;
  for (std::size_t start = 0; start < cols.size();) {
    std::size_t end = start + 1;
    while (end < cols.size() && cols[end].voltage == cols[start].voltage) ++end;
    const std::optional<double> v = cols[start].voltage;
    p.layout.busbars.push_back(LayoutBusbar{fmt::format("bus_{}", p.layout.busbars.size()), bus_label(v),
                                            "electrical_bus", link_colour(v, "power"), r1(cols[start].x_left + 8),
                                            kBusY, r1(cols[end - 1].x_right - 8), kBusY});
    start = end;
  }
}

}  // namespace

std::size_t next_unplaced_aux_unit(std::span<const model::Unit> units, std::size_t from, const AliasTable& membership) {
  for (std::size_t i = from; i < units.size(); ++i) {
    if (units[i].role == "aux" && !membership.contains(units[i].id)) return i;
  }
  return units.size();
}

ScreenLayout layout_electrical(const model::Screen& screen) {
  const Tables t = tables_of(screen);
  const Margins m = margins_of(screen);
  Placement p;
  p.layout.archetype = "electrical";
  place_columns(p, columns_of(screen, t), t, m);
  place_aux_row(p, screen, t, m);
  place_busbars(p);
  RoutedLinks routed = route_edges(screen.links, p.ports, t.membership);
  p.layout.edges = std::move(routed.edges);
  p.layout.terminals = std::move(routed.terminals);
  return std::move(p.layout);
}

}  // namespace vexa::design::layout
