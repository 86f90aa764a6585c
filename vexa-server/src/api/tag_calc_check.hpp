#pragma once

#include <span>
#include <string>
#include <vector>

#include "vexa-model/src/tag_def.hpp"

namespace vexa::collect {
class Runtime;
}  // namespace vexa::collect

namespace vexa::server::api {

// The calculated-tag checks over `tags` followed by the runtime's system
// tags, so that formulas may read them; the messages, empty when the table
// passes. Takes the runtime's locks only to list the system tags.
std::vector<std::string> check_calc_with_system_tags(const collect::Runtime& runtime,
                                                     std::span<const model::TagDef> tags);

}  // namespace vexa::server::api
