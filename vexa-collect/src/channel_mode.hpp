#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexa-collect/src/channel_health.hpp"
#include "vexa-collect/src/collect_policy.hpp"
#include <span>

#include "vexa-collect/src/read_plan.hpp"
#include "vexa-collect/src/runtime.hpp"

// The reads of a channel-mode cycle and the communication summary of its
// frames.
namespace vexa::collect {
struct CycleProject;
}  // namespace vexa::collect

namespace vexa::collect::runtime {

// What the collect policies need of the three project files; a file that
// is absent (none loaded) names nothing.
std::vector<AlarmRuleRefs> alarm_refs(std::span<const model::AlarmRule> rules);
std::vector<AlarmRuleRefs> alarm_refs(const std::optional<std::vector<model::AlarmRule>>& rules);
std::vector<AlarmRuleRefs> alarm_refs(const std::vector<model::AlarmRule>* rules);
std::vector<HistoryGroupRefs> history_refs(std::span<const model::HistoryGroup> groups);
std::vector<HistoryGroupRefs> history_refs(const std::optional<std::vector<model::HistoryGroup>>& groups);
OeeRefs oee_refs(const model::OeeProjectConfig& oee);
std::optional<OeeRefs> oee_refs(const std::optional<model::OeeProjectConfig>& oee);

struct ChannelSamples {
  LiveSampleMap samples;                       // one per planned tag and per tag of a disabled channel
  std::map<std::string, std::string> sources;  // tag -> channel id, or "disabled"
};

// Reads the plan's channels all at once, each with its own time-out and
// back-off, and waits for every one; the samples are what reading them one
// after the other in ascending id order would give. A
// failed channel leaves its tags without value (not_inited for a gateway
// without address, else device_disconnect), an answer without a tag gives it
// not_exist; every tag of a disabled channel gets device_disconnect. The
// tags are those of `cycle`, whose snapshot the caller keeps alive until
// the reads end.
asio::awaitable<ChannelSamples> read_planned(std::shared_ptr<Runtime> rt, ReadPlan plan,
                                             std::vector<model::ChannelConfig> channels,
                                             std::shared_ptr<const CollectPolicies> policies,
                                             std::shared_ptr<const CycleProject> cycle, bool scheduled,
                                             std::string time_text);

// The channel statistics in the form of the health list, without the tag
// counts (all zero).
std::vector<ChannelHealth> channel_states(const Runtime& rt, const model::CollectConfig& config);

// The channel statistics in the form of the health list.
std::vector<ChannelHealth> channel_healths(const Runtime& rt, const model::CollectConfig& config,
                                           const CollectPolicies& policies);

// The frames' communication summary over the enabled device channels.
FrameComm communication_summary(const std::vector<ChannelHealth>& healths);

}  // namespace vexa::collect::runtime
