#pragma once

#include <optional>
#include <span>
#include <vector>

#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_set.hpp"

// What a gateway-mode cycle (a legacy gateway configuration outside bucket
// passes) asks the gateway for.
namespace vexa::collect::runtime {

// The bound tags of `screens` other than calculated ones, plus every io tag
// named (trimmed) by a point or unit status of the screens, an enabled alarm
// rule (its tag and snapshot tags), an enabled history group or enabled OEE
// equipment, plus the io tags that the formulas of calculated tags named
// there reach, directly or through other calculated tags.
NameSet gateway_read_names(model::ScreenSet screens, const TagIndex& index, const NameSet& calc_names,
                           const std::optional<std::vector<model::AlarmRule>>& alarm_rules,
                           const std::optional<std::vector<model::HistoryGroup>>& history_groups,
                           const std::optional<model::OeeProjectConfig>& oee);
// The same with the rules, history groups and OEE settings given by pointer
// (none: null).
NameSet gateway_read_names(model::ScreenSet screens, const TagIndex& index, const NameSet& calc_names,
                           const std::vector<model::AlarmRule>* alarm_rules,
                           const std::vector<model::HistoryGroup>* history_groups, const model::OeeProjectConfig* oee);

}  // namespace vexa::collect::runtime
