#pragma once

#include <span>
#include <string_view>

#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/layout_geometry.hpp"
#include "vexa-design/src/layout_model.hpp"

// The entry of the screen layout engine: one document in, its drawing out.
namespace vexa::design::layout {

// Lays the document out by its archetype on the 1508 x 652 stage and fills
// the geometry report. An archetype word outside the table (compared
// exactly, case included) is laid out as "process" with a note naming it.
// Never fails; every document yields a layout, possibly without cards. The
// document is only read; the result owns copies of what it shows. Pure;
// any thread; recomputed per call, nothing is cached.
ScreenLayout layout_screen(const model::Screen& screen);

// One row of the archetype table: the word and the layout that draws it.
struct ArchetypeLayout {
  std::string_view archetype;
  ScreenLayout (*layout)(const model::Screen&);
};

// The eight archetypes in dispatch order.
std::span<const ArchetypeLayout> archetype_layouts();

}  // namespace vexa::design::layout
