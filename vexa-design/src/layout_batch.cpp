#include "vexa-design/src/layout_batch.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "vexa-design/src/layout_process.hpp"

namespace vexa::design::layout {
namespace {

constexpr double kSqueeze = 57.0 / 89.0;

bool is_cip(const model::Unit& u) { return u.role == "cip" || u.zone == "cip"; }

double squeezed_y(double y) { return r1((y - 72) * kSqueeze + 102); }

void squeeze(Rect& r, double least_h) {
  r.y = squeezed_y(r.y);
  r.h = r1(std::max(r.h * kSqueeze, least_h));
}

void place_cip_lane(ScreenLayout& layout, const std::vector<const model::Unit*>& cip) {
  const double n = static_cast<double>(cip.size());
  const double cw = std::min(std::max((1400 - 22 * (n - 1)) / n, 180.0), 320.0);
  const double x0 = (1440 - (n * cw + 22 * (n - 1))) / 2 + 34;
  layout.zones.push_back(LayoutZone{"zone_cip", "CIP 在线清洗与公用辅路", Rect{34, 460, 1440, 154},
                                    static_cast<std::uint32_t>(cip.size())});
  for (std::size_t k = 0; k < cip.size(); ++k) {
    const Rect rect{r1(static_cast<double>(k) * (cw + 22) + x0), 500, r1(cw), 104};
    layout.nodes.push_back(LayoutNode{cip[k]->id, *cip[k], "batch_unit", rect});
  }
}

}  // namespace

void squeeze_into_upper_band(ScreenLayout& layout) {
  for (LayoutNode& node : layout.nodes) squeeze(node.rect, 66);
  for (LayoutGroup& group : layout.groups) {
    squeeze(group.rect, 120);
    for (LayoutMember& member : group.members) squeeze(member.rect, 66);
  }
  for (LayoutEdge& edge : layout.edges) {
    for (model::XyPair& point : edge.points_xy) point[1] = squeezed_y(point[1]);
  }
  for (LayoutTerminal& terminal : layout.terminals) terminal.y = squeezed_y(terminal.y);
}

ScreenLayout layout_batch(const model::Screen& screen) {
  std::vector<const model::Unit*> cip;
  std::unordered_set<std::string> cip_ids;
  for (const model::Unit& u : screen.units) {
    if (!is_cip(u)) continue;
    cip.push_back(&u);
    cip_ids.insert(u.id);
  }
  model::Screen rest = screen;
  std::erase_if(rest.units, [&](const model::Unit& u) { return cip_ids.contains(u.id); });
  ScreenLayout layout = layout_process(rest);
  layout.archetype = "batch";
  for (LayoutNode& node : layout.nodes) {
    if (node.style != "parallel_row") node.style = "batch_unit";
  }
  double header_y = 56;
  if (!cip.empty()) {
    squeeze_into_upper_band(layout);
    place_cip_lane(layout, cip);
    header_y = 72;
  }
  layout.busbars = {
      LayoutBusbar{"util_steam", "公用工程母管 · 蒸汽 / 灭菌", "utility_header", "#f97316", 42, header_y, 738.92,
                   header_y},
      LayoutBusbar{"util_cool", "公用工程母管 · 冷却水 / 压空", "utility_header", "#38bdf8", 769.08, header_y, 1466,
                   header_y},
  };
  return layout;
}

}  // namespace vexa::design::layout
