#pragma once

#include <span>
#include <string>
#include <vector>

#include "vexa-model/src/tag_def.hpp"

namespace vexa::tags::expr {

// The checks of a tag table's calculated tags, exactly as given: a string
// data type, a formula that does not parse, names read that are the tag
// itself, missing or of type string, and cycles among calculated tags. Every
// per-tag message first (table order; per tag in byte order of the names
// read), then the cycle messages in the order a depth-first search from each
// calculated tag (table order) finds them. Empty when the table passes.
// Where two tags share a name the later one counts. Chains as long as the
// table are searched without deep recursion.
std::vector<std::string> validate_calc_tags(std::span<const model::TagDef> tags);

}  // namespace vexa::tags::expr
