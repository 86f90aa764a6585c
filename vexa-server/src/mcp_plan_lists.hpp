#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"

// Two list builders shared by the change plans and the tag endpoints. Pure;
// any thread.
namespace vexa::server::mcp_plan {

// The screens of `screens` whose id equals one of `ids` byte for byte, in
// the order of `screens`, each at most once; ids that match nothing are
// ignored. The references point into `screens`.
std::vector<std::reference_wrapper<const model::Screen>> select_by_names(std::span<const model::Screen> screens,
                                                                         std::span<const std::string> ids);

// The names of the tags whose channel id, trimmed of Unicode white space,
// equals `channel_id` (taken as given), in table order.
std::vector<std::string> tags_named(std::vector<model::TagDef> tags, std::string_view channel_id);

}  // namespace vexa::server::mcp_plan
