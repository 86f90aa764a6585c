/*
 * Draws a screen as flow columns in one pass: lookup tables first, then the columns of entries,
 * the frame, the cards, and the links last. Placing a card or a group writes both its shape for
 * the output and its ports. Routing sees nothing but the ports, so all columns have to be placed
 * before route_edges runs. Columns share the free width by weight, and the entries of a column
 * share the lane height evenly.
 */
#include "vexa-design/src/layout_process.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexa-design/src/layout_rank.hpp"
#include "vexa-design/src/layout_route.hpp"

namespace vexa::design::layout {
namespace {

constexpr double kLaneTop = 72;
constexpr double kRowGap = 18;
// Relative to 1.0 for a column without groups. One column of each sort splits the free width 1 to
// 1.55, about 39% and 61%.
constexpr double kGroupColumnWeight = 1.55;
constexpr double kHeaderBand = 38;  // frame header above the first member
constexpr double kFrameFoot = 14;   // below the last member
constexpr double kMemberGap = 10;

// One entry of a flow column: a unit id, or the id of a parallel group.
using Item = FlowEntry;

// The horizontal frame and the lane height shared by all columns.
struct Frame {
  double left = 0;
  double width = 0;
  double lane_height = 0;
};

// Where one item goes: its column's start and width and its row slot.
struct Slot {
  double x = 0;
  double c = 0;
  double y0 = 0;
  double s = 0;
};

// Holds pointers into the screen's own vectors, so it is valid while the screen stays in place and
// unchanged. Of several units or parallel groups with the same id, the last one wins.
struct Tables {
  std::unordered_map<std::string, const model::Unit*> units;
  std::unordered_map<std::string, const model::Group*> groups;  // kind "parallel" only
  AliasTable membership;
};

struct Placement {
  ScreenLayout layout;
  PortTable ports;
};

Tables tables_of(const model::Screen& screen) {
  Tables t;
  for (const model::Unit& u : screen.units) t.units.insert_or_assign(u.id, &u);
  for (const model::Group& g : screen.groups) {
    if (g.kind == "parallel") t.groups.insert_or_assign(g.id, &g);
  }
  t.membership = parallel_membership(screen);
  return t;
}

std::vector<std::vector<Item>> column_items(const model::Screen& screen, const Tables& t) {
  return flow_columns(screen, t.membership, t.groups);
}

Frame frame_of(const model::Screen& screen) {
  // An end outside the drawing widens the margin on its side from 42 to 136, which makes room for
  // the terminals that routing puts beside the cards.
  const bool from_outside = any_link(screen, [](const model::Link& l) { return l.from.starts_with('@'); });
  const bool to_outside = any_link(screen, [](const model::Link& l) { return l.to.starts_with('@'); });
  const bool returns = any_link(
      screen, [](const model::Link& l) { return l.kind == "return" || l.kind == "recycle" || l.kind == "bypass"; });
  const double left = from_outside ? 136 : 42;
  const double right = to_outside ? 136 : 42;
  // With returning links the lane ends at 72 + 464 = 536, above the first return lane at 582.
  // Without them it may reach 72 + 534 = 606.
  return Frame{left, kStageWidth - left - right, returns ? 464.0 : 534.0};
}

void place_card(Placement& p, const model::Unit& unit, const char* style, const Rect& rect) {
  p.layout.nodes.push_back(LayoutNode{unit.id, unit, style, rect});
  p.ports.insert_or_assign(unit.id, ports_of(rect));
}

void place_unit(Placement& p, const model::Unit& unit, const Slot& at) {
  // The card is centred in its slot and its size is bounded both ways. A slot 300 wide and 534
  // high gives a card of 226 by 232, set 37 in from the left and 151 down. The lower bounds win
  // over a smaller slot.
  const double w = std::clamp(at.c - 8, 168.0, 226.0);
  const double h = std::clamp(at.s - 14, 164.0, 232.0);
  const double x = at.x + (at.c - w) / 2;
  const double y = at.y0 + (at.s - h) / 2;
  place_card(p, unit, "process_unit", Rect{r1(x), r1(y), r1(w), r1(h)});
}

void place_group(Placement& p, const model::Group& group, const Tables& t, const Slot& at) {
  // A unit listed by several parallel groups is drawn only in the group that
  // the membership map gives it, so frames, ranks and routing agree.
  std::vector<const model::Unit*> members;
  for (const std::string& id : group.members) {
    auto it = t.units.find(id);
    // The lookup with at() cannot throw: the group comes from t.groups, which holds parallel
    // groups, and the ids they list are all in the membership map.
    if (it != t.units.end() && t.membership.at(id) == group.id) members.push_back(it->second);
  }
  // Besides leaving out an empty frame, this keeps m from being zero in the division below.
  if (members.empty()) return;
  const double m = static_cast<double>(members.size());
  // The 52 is the header band plus the foot, 38 + 14. Three members in a slot of 534 would get
  // (534 - 52 - 20) / 3 = 154 each and are held to 116, so the frame is 348 + 20 + 52 = 420 high
  // and is centred in the slot.
  const double mh = std::clamp((at.s - 52 - kMemberGap * (m - 1)) / m, 74.0, 116.0);
  const double fh = std::min(at.s, m * mh + kMemberGap * (m - 1) + kHeaderBand + kFrameFoot);
  const double fy = at.y0 + std::max((at.s - fh) / 2, 0.0);
  const double mw = std::max(at.c - 68, 180.0);
  const double mx = at.x + (at.c - mw) / 2;
  LayoutGroup frame{group.id,
                    "parallel",
                    group.note.value_or("并联设备组"),
                    Rect{r1(at.x), r1(fy), r1(at.c), r1(fh)},
                    r1(at.x + 14),
                    r1(at.x + at.c - 14),
                    {}};
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Rect rect{r1(mx), r1(fy + kHeaderBand + static_cast<double>(i) * (mh + kMemberGap)), r1(mw), r1(mh)};
    place_card(p, *members[i], "parallel_row", rect);
    frame.members.push_back(LayoutMember{members[i]->id, rect});
  }
  // The group's side ports lie 14 inside the frame, not on its edge. The member cards also stay in
  // the port table, so paths of other links are tested against them.
  p.ports.insert_or_assign(group.id, NodePorts{frame.in_header_x, frame.out_header_x, r1(at.x + at.c / 2),
                                               r1(fy + fh / 2), r1(fy), r1(fy + fh)});
  p.layout.groups.push_back(std::move(frame));
}

void place_column(Placement& p, const std::vector<Item>& items, const Tables& t, double x, double c, const Frame& f) {
  // Counting at least one row avoids a division by zero. Two items in a lane of 534 get (534 - 18)
  // / 2 = 258 each, and the second starts at 72 + 258 + 18 = 348.
  const double n = static_cast<double>(std::max<std::size_t>(items.size(), 1));
  const double s = (f.lane_height - kRowGap * (n - 1)) / n;
  for (std::size_t r = 0; r < items.size(); ++r) {
    const Slot at{x, c, kLaneTop + static_cast<double>(r) * (s + kRowGap), s};
    if (items[r].group) {
      place_group(p, *t.groups.at(items[r].key), t, at);
    } else if (auto u = t.units.find(items[r].key); u != t.units.end()) {
      place_unit(p, *u->second, at);
    }
  }
}

}  // namespace

ScreenLayout layout_process(const model::Screen& screen) {
  const Tables t = tables_of(screen);
  const std::vector<std::vector<Item>> columns = column_items(screen, t);
  const Frame f = frame_of(screen);
  const auto has_group = [](const std::vector<Item>& items) {
    return std::any_of(items.begin(), items.end(), [](const Item& i) { return i.group; });
  };
  std::vector<double> weights;
  for (const auto& items : columns) weights.push_back(has_group(items) ? kGroupColumnWeight : 1.0);
  double total = 0;
  for (double w : weights) total += w;
  // Each weight is at least 1, so this takes effect just when there are no columns.
  total = std::max(total, 1.0);
  const double k = static_cast<double>(columns.size());
  const double gap = std::clamp(0.068 * f.width, 54.0, 84.0);
  // Gaps are taken off before the weights apply. For a width of 1000 and three columns the gap is
  // 68 and 864 remain; weights 1, 1.55 and 1 then give about 243, 377 and 243.
  const double available = columns.size() <= 1 ? f.width : f.width - gap * (k - 1);

  Placement p;
  p.layout.archetype = "process";
  double x = f.left;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const double c = available * weights[i] / total;
    place_column(p, columns[i], t, x, c, f);
    x += c + gap;
  }
  RoutedLinks routed = route_edges(screen.links, p.ports, t.membership);
  p.layout.edges = std::move(routed.edges);
  p.layout.terminals = std::move(routed.terminals);
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // layout would be copied.
  return std::move(p.layout);
}

}  // namespace vexa::design::layout
