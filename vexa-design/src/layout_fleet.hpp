#pragma once

#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/layout_model.hpp"

// Independent machines of one kind. Pure; any thread.
namespace vexa::design::layout {

// One framed lane per document zone that holds units (in zone order; a
// repeated zone id adds to its first lane), a last lane "z_other" for units
// of no known zone, or a single lane "z_all" when the document has no zones;
// each lane a grid of "fleet_card" cards. Links are not drawn. Returns
// archetype "fleet", an empty note and the default geometry report. Never
// fails.
ScreenLayout layout_fleet(const model::Screen& screen);

}  // namespace vexa::design::layout
