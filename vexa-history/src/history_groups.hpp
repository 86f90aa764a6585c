#pragma once

#include <span>
#include <vector>

#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/tag_def.hpp"

namespace vexa::history {

inline constexpr std::string_view kDefaultGroupId = "grp_core_process";

// The default archive group list of a tag table: empty when no tag has a
// data type other than `string`, else one on-change group
// "grp_core_process" ("核心工艺变量归档", deadband 0.05) archiving the names
// of all such tags in table order, taken as they are. Pure.
std::vector<model::HistoryGroup> default_group(std::span<const model::TagDef> tags);

}  // namespace vexa::history
