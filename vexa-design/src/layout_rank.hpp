#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexa-model/src/screen.hpp"

// Columns along the direction of material flow. Pure functions of the
// document; any thread.
namespace vexa::design::layout {

// Unit id -> id of its group of kind "parallel". Groups are taken in
// document order, so a unit listed by several parallel groups belongs to the
// last of them. Every layout that merges parallel groups uses this map.
std::unordered_map<std::string, std::string> parallel_membership(const model::Screen& screen);

// Flow node key (a unit id, or the parallel group id standing for its member
// units) -> dense column index from 0. Every unit yields one key; nothing
// else is in the map. Explicit `order`s are the whole answer when every node
// has one, else lower bounds of a longest-path ranking over the "flow" and
// "transfer" links; nodes on or behind a cycle fall back to their order or
// their position in the unit list.
std::unordered_map<std::string, std::size_t> rank_along_flow(const model::Screen& screen);

// One entry of a flow column: a unit id, or the id of the parallel group
// standing for its member units.
struct FlowEntry {
  std::string key;
  bool group = false;
};

// The flow entries in column order (see rank_along_flow), each key once, in
// unit order within a column. `membership` maps a unit to the parallel group
// that stands for it; an entry is a group when its key is in `groups`. Units
// for which `skip` holds are left out.
std::vector<std::vector<FlowEntry>> flow_columns(const model::Screen& screen,
                                                 const std::unordered_map<std::string, std::string>& membership,
                                                 const std::unordered_map<std::string, const model::Group*>& groups,
                                                 const std::function<bool(const model::Unit&)>& skip = {});

// Whether any link of the screen satisfies `pred`.
template <typename Pred>
bool any_link(const model::Screen& screen, Pred pred) {
  return std::any_of(screen.links.begin(), screen.links.end(), pred);
}

}  // namespace vexa::design::layout
