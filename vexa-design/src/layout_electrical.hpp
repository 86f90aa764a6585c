#pragma once

#include <cstddef>
#include <span>

#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/layout_model.hpp"

// The electrical single-line diagram. Pure; any thread.
namespace vexa::design::layout {

// Units in flow columns from left to right, the units of a column stacked;
// a parallel group fills one slot as a framed block of full-width rows; units
// of role "aux" outside parallel groups stand on a row of their own at the
// bottom, each under the card that feeds it; one busbar over each run of
// neighbouring columns of one voltage. Links to group members end at the
// group's frame. Returns archetype "electrical", an empty note and the
// default geometry report. Never fails.
ScreenLayout layout_electrical(const model::Screen& screen);

// The index of the first unit at or after `from` whose role is exactly "aux"
// and whose id is not a key of `membership` (unit id -> parallel group id);
// units.size() when there is none.
std::size_t next_unplaced_aux_unit(std::span<const model::Unit> units, std::size_t from, const AliasTable& membership);

}  // namespace vexa::design::layout
