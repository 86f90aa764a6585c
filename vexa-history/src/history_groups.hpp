#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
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

// Cleans a group from a request in place: `id` trimmed, `name` trimmed and
// cut to its first 80 characters, `tags` trimmed, blank ones dropped, sorted
// in byte order without repeats. The other fields stay. Never fails.
void normalize_group(model::HistoryGroup& group);

// Every problem of `group` in the order of the checks (name, interval,
// deadband, least interval, heartbeat, retention, then each tag in list
// order); empty when it is valid. `tag_names` empty switches the tag check
// off. Looks at neither the id nor the other groups. Pure.
std::vector<std::string> validate_group(const model::HistoryGroup& group,
                                        const std::set<std::string, std::less<>>& tag_names);

// A new id for a group named `name`: "grp_" + the first 24 ASCII letters and
// digits of the name, lower-cased ("grp_hist" when there are none), then
// with "_2" ... "_999" while the id is taken, and last "_" + the epoch
// seconds of `now_s()`, counting up from there until the id is free. Never
// returns a member of `taken`.
std::string new_group_id(std::string_view name, const std::set<std::string, std::less<>>& taken,
                         const std::function<std::int64_t()>& now_s = {});

// The longest retention among the enabled groups of `groups`; 90 when none
// is enabled or there are no groups at all. Not clamped.
std::uint32_t effective_retention(const std::optional<std::vector<model::HistoryGroup>>& groups);

}  // namespace vexa::history
