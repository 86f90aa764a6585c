#include "vexa-design/src/layout.hpp"

#include <fmt/format.h>

#include "vexa-design/src/layout_assembly.hpp"
#include "vexa-design/src/layout_batch.hpp"
#include "vexa-design/src/layout_electrical.hpp"
#include "vexa-design/src/layout_fleet.hpp"
#include "vexa-design/src/layout_portal.hpp"
#include "vexa-design/src/layout_process.hpp"

namespace vexa::design::layout {
namespace {

// Bulk handling is drawn as a line of stations.
ScreenLayout layout_bulk(const model::Screen& screen) {
  ScreenLayout layout = layout_assembly(screen);
  layout.archetype = "bulk";
  return layout;
}

constexpr ArchetypeLayout kArchetypeLayouts[] = {
    {"process", &layout_process}, {"assembly", &layout_assembly},     {"bulk", &layout_bulk},
    {"web", &layout_web},         {"electrical", &layout_electrical}, {"fleet", &layout_fleet},
    {"batch", &layout_batch},     {"portal", &layout_portal},
};

ScreenLayout dispatch(const model::Screen& screen) {
  for (const ArchetypeLayout& row : kArchetypeLayouts) {
    if (row.archetype == screen.archetype) return row.layout(screen);
  }
  ScreenLayout layout = layout_process(screen);
  layout.fallback_note = fmt::format("未知画法 {}，已使用标准工艺流向布局呈现", screen.archetype);
  return layout;
}

}  // namespace

std::span<const ArchetypeLayout> archetype_layouts() { return kArchetypeLayouts; }

ScreenLayout layout_screen(const model::Screen& screen) {
  ScreenLayout layout = dispatch(screen);
  layout.geometry = geometry_check(layout);
  return layout;
}

}  // namespace vexa::design::layout
