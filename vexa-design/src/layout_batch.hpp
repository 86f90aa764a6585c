#pragma once

#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/layout_model.hpp"

// Batch plants. Pure; any thread.
namespace vexa::design::layout {

// The process flow diagram of the units that are not clean-in-place units
// (role or zone exactly "cip"), cards restyled "batch_unit" (parallel rows
// keep their style), under two utility headers. With CIP units the diagram
// is squeezed into the upper band and the CIP units stand in a lane of
// their own at the bottom; links to them are not drawn. Returns archetype
// "batch", an empty note and the default geometry report. Never fails.
ScreenLayout layout_batch(const model::Screen& screen);

// Maps the process lane (y 72 to 606) of `layout` onto y 102 to 444: the y
// and height of cards, group frames and members, and the y of edge points
// and terminals. Cards keep a least height of 66, frames of 120; x values
// and widths stay.
void squeeze_into_upper_band(ScreenLayout& layout);

}  // namespace vexa::design::layout
