/*
 * Turns links into polylines and boundary terminals, working from the ports of cards already
 * placed. Links are taken in order, both ends are sent through the aliases, and each link then
 * becomes an entering terminal, a leaving terminal or a path between two cards. The number of
 * return lanes used so far is the one thing carried from link to link. Elbow paths are tested
 * against the whole port table, so it has to be complete beforehand. Y grows downwards.
 */
#include "vexa-design/src/layout_route.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "vexa-model/src/design_vocabulary.hpp"

namespace vexa::design::layout {
namespace {

using model::XyPair;

// The return lanes: the first below the cards, then one lane pitch further
// down per link, never below the last lane.
constexpr double kFirstReturnLane = 582;
// The lanes run at 582, 610 and then 634, because 638 is past the limit. The third and later
// return links share the last lane.
constexpr double kReturnLanePitch = 28;
constexpr double kLastReturnLane = 634;

// Boundary terminals stand this far outside the card, kept on the stage.
constexpr double kTerminalOffset = 84;
constexpr double kLeftTerminalMin = 18;
constexpr double kRightTerminalGap = 34;
constexpr double kRightTerminalMax = 1432;

// The test for an empty string comes first because front() on one is undefined.
bool is_external(const std::string& end) { return !end.empty() && end.front() == '@'; }

bool is_return_like(const std::string& kind) { return kind == "return" || kind == "recycle" || kind == "bypass"; }

// The reference returned points at `end` or into the table, so neither may go away while it is in
// use.
const std::string& resolve(const AliasTable& aliases, const std::string& end) {
  if (aliases.empty()) return end;
  auto it = aliases.find(end);
  return it == aliases.end() ? end : it->second;
}

const NodePorts* find_ports(const PortTable& ports, const std::string& id) {
  auto it = ports.find(id);
  return it == ports.end() ? nullptr : &it->second;
}

// Keeps the link's own ends, not the resolved ones. An edge drawn to a group's frame thus still
// names the member unit it belongs to.
LayoutEdge prepare_edge(const model::Link& link, std::size_t index) {
  LayoutEdge e;
  e.id = "e_" + std::to_string(index);
  e.from = link.from;
  e.to = link.to;
  e.medium = link.medium;
  e.kind = link.kind;
  e.color = link_colour(link.voltage_kv, link.medium);
  e.label = link.label;
  e.bidirectional = link.direction == "bidirectional";
  e.voltage_kv = link.voltage_kv;
  e.data_points = link.points;
  return e;
}

// A forward link between cards at different heights: the elbow through the
// middle column, or, when that crosses a third card, the three-point path
// into the target's top or bottom if that one is free.
std::vector<XyPair> forward_elbow(const NodePorts& s, const NodePorts& t, const PortTable& ports,
                                  const std::string& from, const std::string& to) {
  const double x_mid = r1((s.right + t.left) / 2);
  std::vector<XyPair> elbow{{s.right, s.cy}, {x_mid, s.cy}, {x_mid, t.cy}, {t.left, t.cy}};
  // Both end cards are exempt, since the path starts and finishes on them.
  const std::unordered_set<std::string> ends{from, to};
  if (!path_hits_cards(elbow, ports, ends)) return elbow;
  std::vector<XyPair> corner{{s.right, s.cy}, {t.cx, s.cy}, {t.cx, s.cy < t.cy ? t.top : t.bottom}};
  // If both paths cross a card, the elbow is kept; no further detour is tried.
  return path_hits_cards(corner, ports, ends) ? elbow : corner;
}

std::vector<XyPair> card_to_card(const model::Link& link, const NodePorts& s, const NodePorts& t,
                                 const PortTable& ports, const std::string& from, const std::string& to,
                                 std::size_t& return_lanes) {
  // Tested before the positions, so a returning link runs below the cards even when its target
  // lies straight ahead.
  if (is_return_like(link.kind)) {
    const double lane =
        r1(std::min(kFirstReturnLane + kReturnLanePitch * static_cast<double>(return_lanes), kLastReturnLane));
    // Links to a terminal or with a missing card do not get here, so they use up no lane.
    ++return_lanes;
    return {{s.cx, s.bottom}, {s.cx, lane}, {t.cx, lane}, {t.cx, t.bottom}};
  }
  // Cards may overlap sideways by up to 8 and still count as forward: a source ending at 300 and a
  // target starting at 292 pass.
  if (t.left >= s.right - 8) {
    // Below a height difference of 6 one direct line is drawn, slightly slanted if the centres
    // differ, instead of an elbow with a tiny step.
    if (std::abs(s.cy - t.cy) < 6) return {{s.right, s.cy}, {t.left, t.cy}};
    return forward_elbow(s, t, ports, from, to);
  }
  if (s.left >= t.right - 8 && std::abs(s.cy - t.cy) < 10) return {{s.left, s.cy}, {t.right, t.cy}};
  if (t.top >= s.bottom - 4 && std::abs(s.cx - t.cx) < 4) return {{s.cx, s.bottom}, {t.cx, t.top}};
  // What remains is stepped through the height halfway between the source's bottom and the
  // target's top: 300 and 360 give 330.
  const double y_mid = r1((s.bottom + t.top) / 2);
  return {{s.cx, s.bottom}, {s.cx, y_mid}, {t.cx, y_mid}, {t.cx, t.top}};
}

void in_terminal(LayoutEdge edge, const model::Link& link, std::size_t index, const NodePorts& t, RoutedLinks& out) {
  // A card whose left side is at 136 gets its terminal at 52 and a line from 106 to 136.
  const double anchor = std::max(t.left - kTerminalOffset, kLeftTerminalMin);
  const double y = r1(t.cy);
  out.terminals.push_back(LayoutTerminal{"term_in_" + std::to_string(index), "in",
                                         link.label.empty() ? "进料" : link.label, r1(anchor), y, edge.color});
  // The terminal already carries the label, so the edge gives it up and the text is not shown
  // twice. The colour has to be read before the edge is moved away.
  edge.label.clear();
  edge.points_xy = {{r1(anchor + 54), y}, {t.left, y}};
  out.edges.push_back(std::move(edge));
}

void out_terminal(LayoutEdge edge, const model::Link& link, std::size_t index, const NodePorts& s, RoutedLinks& out) {
  // A card ending at 1300 gives an anchor of 1334, a line up to 1356 and a terminal at 1358.
  const double anchor = std::min(s.right + kRightTerminalGap, kRightTerminalMax);
  const double y = r1(s.cy);
  out.terminals.push_back(LayoutTerminal{"term_out_" + std::to_string(index), "out",
                                         link.label.empty() ? "出料" : link.label, r1(anchor + 24), y, edge.color});
  edge.label.clear();
  edge.points_xy = {{s.right, y}, {r1(anchor + 22), y}};
  out.edges.push_back(std::move(edge));
}

// A segment's bounding box against a card shrunk by 1 px on every side.
bool segment_crosses(const XyPair& a, const XyPair& b, const NodePorts& card) {
  // The strict comparisons let a path touch the shrunk border: with a card starting at 100, a line
  // ending at x = 101 is no hit. For level and upright segments the box is the segment itself; for
  // a slanted one it covers more than the line.
  return card.right - 1 > std::min(a[0], b[0]) && std::max(a[0], b[0]) > card.left + 1 &&
         card.bottom - 1 > std::min(a[1], b[1]) && std::max(a[1], b[1]) > card.top + 1;
}

}  // namespace

std::string link_colour(std::optional<double> voltage_kv, std::string_view medium) {
  if (!voltage_kv) return std::string(model::medium_colour(medium));
  // Each limit belongs to the lower class: 1.5 kV is still "#38bdf8", while 10 kV gives "#22c55e".
  const double v = *voltage_kv;
  if (v <= 0.01) return "#a78bfa";
  if (v <= 1.5) return "#38bdf8";
  if (v <= 20) return "#22c55e";
  if (v <= 66) return "#f59e0b";
  return "#f43f5e";  // also not a number
}

bool path_hits_cards(std::span<const XyPair> path, const PortTable& ports,
                     const std::unordered_set<std::string>& ignore) {
  // Starting at 1 pairs each point with the one before it, so a path of fewer than two points
  // never hits.
  for (std::size_t i = 1; i < path.size(); ++i) {
    for (const auto& [id, card] : ports) {
      if (!ignore.contains(id) && segment_crosses(path[i - 1], path[i], card)) return true;
    }
  }
  return false;
}

RoutedLinks route_edges(std::span<const model::Link> links, const PortTable& ports, const AliasTable& aliases) {
  RoutedLinks out;
  std::size_t return_lanes = 0;
  for (std::size_t i = 0; i < links.size(); ++i) {
    const model::Link& link = links[i];
    const std::string& from = resolve(aliases, link.from);
    const std::string& to = resolve(aliases, link.to);
    LayoutEdge edge = prepare_edge(link, i);
    // With both ends outside, the link is treated as entering, and is left out unless the table
    // has a card under its target's id.
    if (is_external(from)) {
      if (const NodePorts* t = find_ports(ports, to)) in_terminal(std::move(edge), link, i, *t, out);
    } else if (is_external(to)) {
      if (const NodePorts* s = find_ports(ports, from)) out_terminal(std::move(edge), link, i, *s, out);
    } else {
      const NodePorts* s = find_ports(ports, from);
      const NodePorts* t = find_ports(ports, to);
      if (!s || !t) continue;
      edge.points_xy = card_to_card(link, *s, *t, ports, from, to, return_lanes);
      out.edges.push_back(std::move(edge));
    }
  }
  return out;
}

}  // namespace vexa::design::layout
