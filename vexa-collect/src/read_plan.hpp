#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vexa-collect/src/channel_stats.hpp"
#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_set.hpp"

// What a channel-mode cycle reads: the wanted tags and, per channel, the
// tags that are due now. Pure apart from the statistics it is handed, whose
// lock the caller holds.
namespace vexa::collect::runtime {

// Proactive tags; in a scheduled pass also the reactive tags of watched
// screens (all reactive tags while the tag list is watched); otherwise every
// tag of `screens` that is not on demand. Returns the proactive set itself
// while a pass adds nothing to it, otherwise `storage`, which it overwrites.
const NameSet& wanted_tags(const CollectPolicies& policies, const std::set<std::string>& watched, bool tag_list_watched,
                           bool scheduled, model::ScreenSet screens, NameSet& storage);

struct ReadPlan {
  std::map<std::string, std::vector<std::string>> reads;  // channel id -> tags due now, ascending
  NameSet simulated;                                      // wanted tags of enabled simulation channels
};

// Plans the reads of `wanted` at `start`: creates missing statistics
// records, sets the next-due instant of every planned tag (its poll interval,
// clamped to 100..60000 ms, from `start`) and, in a scheduled pass, skips
// tags that are not due. A device channel's next-due instants of tags this
// pass does not want are dropped, so that tags nobody watches no longer hold
// the loop at its shortest sleep.
ReadPlan plan_reads(const NameSet& wanted, const CollectPolicies& policies,
                    std::span<const model::ChannelConfig> channels, const TagIndex& index, bool scheduled,
                    SteadyTime start, ChannelRunStatsMap& stats);

}  // namespace vexa::collect::runtime
