#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "vexa-core/src/screen.hpp"

// Columns along the direction of material flow. Pure functions of the
// document; any thread.
namespace vexa::design::layout {

// Unit id -> id of its group of kind "parallel". Groups are taken in
// document order, so a unit listed by several parallel groups belongs to the
// last of them. Every layout that merges parallel groups uses this map.
std::unordered_map<std::string, std::string> parallel_membership(const core::Screen& screen);

// Flow node key (a unit id, or the parallel group id standing for its member
// units) -> dense column index from 0. Every unit yields one key; nothing
// else is in the map. Explicit `order`s are the whole answer when every node
// has one, else lower bounds of a longest-path ranking over the "flow" and
// "transfer" links; nodes on or behind a cycle fall back to their order or
// their position in the unit list.
std::unordered_map<std::string, std::size_t> rank_along_flow(const core::Screen& screen);

}  // namespace vexa::design::layout
