#include "vexa-design/src/layout.hpp"

#include <fmt/format.h>

#include "vexa-design/src/layout_process.hpp"

namespace vexa::design::layout {
namespace {

// The archetypes whose own layouts do not exist yet are drawn as process
// flow diagrams, without a note; their results carry the key "process".
constexpr ArchetypeLayout kArchetypeLayouts[] = {
    {"process", &layout_process},  {"assembly", &layout_process}, {"bulk", &layout_process},
    {"web", &layout_process},      {"electrical", &layout_process}, {"fleet", &layout_process},
    {"batch", &layout_process},    {"portal", &layout_process},
};

ScreenLayout dispatch(const core::Screen& screen) {
  for (const ArchetypeLayout& row : kArchetypeLayouts) {
    if (row.archetype == screen.archetype) return row.layout(screen);
  }
  ScreenLayout layout = layout_process(screen);
  layout.fallback_note = fmt::format("未知画法 {}，已使用标准工艺流向布局呈现", screen.archetype);
  return layout;
}

}  // namespace

std::span<const ArchetypeLayout> archetype_layouts() { return kArchetypeLayouts; }

ScreenLayout layout_screen(const core::Screen& screen) {
  ScreenLayout layout = dispatch(screen);
  layout.geometry = geometry_check(layout);
  return layout;
}

}  // namespace vexa::design::layout
