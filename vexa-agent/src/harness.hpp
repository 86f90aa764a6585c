#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vexa-core/src/json_value.hpp"

// The built-in agent's run loop and its plan cards.
namespace vexa::agent::harness {

// The display lines of the first `limit` elements of a plan result's item
// list, one per element in order: a string as it is; an object by its
// `summary` when that is a string, else its `target` when that is a string,
// else its compact JSON text; anything else as compact JSON. Never fails.
std::vector<std::string> plan_card_item_texts(const core::json::Array& items, std::size_t limit);

}  // namespace vexa::agent::harness
