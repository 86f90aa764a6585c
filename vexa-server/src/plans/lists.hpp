#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_screens.hpp"

// Two list builders shared by the change plans and the tag endpoints. Pure;
// any thread.
namespace vexa::server::mcp_plan {

// The screens of a list picked by their ids (the project library's).
using project::select_by_names;

// The names of the tags whose channel id, trimmed of Unicode white space,
// equals `channel_id` (taken as given), in table order.
std::vector<std::string> tags_named(std::vector<model::TagDef> tags, std::string_view channel_id);

}  // namespace vexa::server::mcp_plan
