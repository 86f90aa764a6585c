#pragma once

#include <span>
#include <vector>

#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/layout_model.hpp"

// A central hub between its supply and its waste side. Pure; any thread.
namespace vexa::design::layout {

// The hub is the first unit whose role or zone is exactly "hub". Around it,
// the units of the supply side stand in a framed lane on the left and those of
// the waste or exhaust side on the right; units that say neither go to the
// shorter side. Without a hub, all units form a grid of "portal_card" cards.
// Links are routed between the cards themselves. Returns archetype "portal",
// an empty note and the default geometry report. Never fails.
ScreenLayout layout_portal(const model::Screen& screen);

// The frame of a side lane: its top, height and width.
struct SideLane {
  double top = 78;
  double height = 532;
  double width = 494;
};

// Appends one "portal_card" card and its ports per unit, stacked in order in
// the lane whose left edge is `x`. Cards keep a least height, so a long side
// runs past the lane's foot (the geometry check reports it). The unit
// pointers need only live for the call.
void place_side_lane(const SideLane& lane, std::vector<LayoutNode>& nodes, PortTable& ports,
                     std::span<const model::Unit* const> units, double x);

}  // namespace vexa::design::layout
