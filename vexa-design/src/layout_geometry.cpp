/*
 * Turns the card rectangles of a layout into a report, testing each card alone and then each pair
 * once. The report is returned and not stored in the layout, so keeping it there is up to the
 * caller.
 */
#include "vexa-design/src/layout_geometry.hpp"

#include <cstddef>

#include <fmt/format.h>

#include "vexa-core/src/number_format.hpp"

namespace vexa::design::layout {
namespace {

constexpr double kOverhang = 1;
constexpr double kOverlapTolerance = 1.5;
constexpr double kMinCardWidth = 120;
constexpr double kMinCardHeight = 58;

bool outside(const Rect& r, const LayoutStage& stage) {
  return r.x < 0 || r.y < 0 || r.x + r.w > stage.width + kOverhang || r.y + r.h > stage.height + kOverhang;
}

// The comparisons are strict: a card at x 0 with width 180 and one at x 178.5 share exactly 1.5 px
// and do not count as overlapping.
bool overlap(const Rect& a, const Rect& b) {
  constexpr double t = kOverlapTolerance;
  return b.x + t < a.x + a.w && a.x + t < b.x + b.w && b.y + t < a.y + a.h && a.y + t < b.y + b.h;
}

std::string plain(double v) { return core::format_number(v, core::NumberForm::kPlain); }

}  // namespace

GeometryReport geometry_check(const ScreenLayout& layout) {
  GeometryReport report;
  const std::vector<LayoutNode>& nodes = layout.nodes;
  for (const LayoutNode& n : nodes) {
    if (outside(n.rect, layout.stage)) {
      report.errors.push_back(fmt::format("设备 {} 越出主绘图区边界：{}", n.id, rect_text(n.rect)));
    }
    if (n.rect.w < kMinCardWidth || n.rect.h < kMinCardHeight) {
      report.warnings.push_back(
          fmt::format("设备 {} 卡片偏小（{}x{}），建议按功能分区拆图", n.id, plain(n.rect.w), plain(n.rect.h)));
    }
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (std::size_t j = i + 1; j < nodes.size(); ++j) {
      if (overlap(nodes[i].rect, nodes[j].rect)) {
        report.errors.push_back(fmt::format("设备 {} 与 {} 发生几何重叠", nodes[i].id, nodes[j].id));
      }
    }
  }
  // Set after both loops because either can add errors; warnings leave ok true.
  report.ok = report.errors.empty();
  report.node_count = nodes.size();
  report.edge_count = layout.edges.size();
  return report;
}

}  // namespace vexa::design::layout
