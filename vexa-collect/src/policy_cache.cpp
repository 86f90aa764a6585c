/*
 * Gathers once what the collect policies read of the project, so that resolving them under another
 * configuration repeats only the resolution.
 */
#include "vexa-collect/src/policy_cache.hpp"

#include "vexa-collect/src/channel_mode.hpp"

namespace vexa::collect {

CollectPolicies PolicyInputs::resolve(const model::CollectConfig& config) const {
  return resolve_collect_policies(tags, screens, alarm_refs, history_refs, oee_refs, config);
}

PolicyInputs policy_inputs(std::span<const model::TagDef> tags,
                           std::span<const std::shared_ptr<const model::Screen>> screens,
                           std::span<const model::AlarmRule> rules, std::span<const model::HistoryGroup> groups,
                           const model::OeeProjectConfig& oee) {
  PolicyInputs in;
  in.tags = tags;
  // Copies the shared pointers, not the screens, so the screens stay alive with the result even
  // after the caller's span is gone.
  in.screens.assign(screens.begin(), screens.end());
  in.alarm_refs = runtime::alarm_refs(rules);
  in.history_refs = runtime::history_refs(groups);
  in.oee_refs = runtime::oee_refs(oee);
  return in;
}

}  // namespace vexa::collect
