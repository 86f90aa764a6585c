#pragma once

#include <span>
#include <vector>

#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/layout_model.hpp"

// Station lines: the assembly layout, which also draws bulk screens, and the
// web layout built on it. Pure; any thread.
namespace vexa::design::layout {

// A line of "assembly_station" cards. When units stand on all three lanes
// (exactly "upper", "lower", anything else for the main line) the two
// branches are framed on the left, one above the other, and the main line to
// their right; otherwise one centred row, or from seven units on two rows
// turning back like a U. Links are routed between the stations themselves
// (no parallel group merging). Returns archetype "assembly", an empty note
// and the default geometry report. Never fails.
ScreenLayout layout_assembly(const model::Screen& screen);

// Appends one card and its ports per station, in order, as one row centred in
// the box (bx, by, bw, bh). Does nothing for an empty list. The unit
// pointers need only live for the call.
void place_lane_stations(std::vector<LayoutNode>& nodes, PortTable& ports, std::span<const model::Unit* const> stations,
                         double bx, double by, double bw, double bh);

// The assembly layout with every card restyled "web_station" and an axis bar
// along each row of cards. Returns archetype "web". Never fails.
ScreenLayout layout_web(const model::Screen& screen);

}  // namespace vexa::design::layout
