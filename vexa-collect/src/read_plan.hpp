#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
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

// What a plan takes from its wanted tags alone, the same from pass to pass
// while the tags, their policies and the channels stay: per channel id
// that serves some of them (through the first channel of the id), their
// poll intervals (clamped to 100..60000 ms), ascending by tag.
struct PlanLayout {
  struct Served {
    std::size_t wanted = 0;                                               // the id's wanted tags
    std::vector<std::pair<std::string, std::chrono::milliseconds>> tags;  // those of a device channel
  };
  std::map<std::string, Served, std::less<>> served;  // channel id -> its tags
  NameSet simulated;                                  // wanted tags of enabled simulation channels
};

PlanLayout plan_layout(const NameSet& wanted, const CollectPolicies& policies,
                       std::span<const model::ChannelConfig> channels, const TagIndex& index);

// The layout of the last pass over the proactive tags, kept by the
// identity of the policies and of the cycle's view of the project (kept
// here, so that no address is reused while kept) under equal channels.
// Thread-safe.
class PlanLayouts {
 public:
  // The kept layout when `policies`, `cycle` and `channels` are the kept
  // ones, else make(), kept in its place. `make` runs without the lock.
  template <typename Make>
  std::shared_ptr<const PlanLayout> get(std::shared_ptr<const void> policies, std::shared_ptr<const void> cycle,
                                        std::span<const model::ChannelConfig> channels, Make&& make) const {
    {
      std::lock_guard lock(mutex_);
      if (value_ && policies_ == policies && cycle_ == cycle && std::ranges::equal(channels_, channels)) return value_;
    }
    auto value = std::make_shared<const PlanLayout>(std::forward<Make>(make)());
    std::lock_guard lock(mutex_);
    policies_ = std::move(policies);
    cycle_ = std::move(cycle);
    channels_.assign(channels.begin(), channels.end());
    value_ = value;
    return value;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const void> policies_;        // guarded by mutex_
  mutable std::shared_ptr<const void> cycle_;           // guarded by mutex_
  mutable std::vector<model::ChannelConfig> channels_;  // guarded by mutex_
  mutable std::shared_ptr<const PlanLayout> value_;     // guarded by mutex_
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
// The same over the layout of `wanted` (plan_layout()).
ReadPlan plan_reads(const PlanLayout& layout, const NameSet& wanted, const CollectPolicies& policies,
                    std::span<const model::ChannelConfig> channels, bool scheduled, SteadyTime start,
                    ChannelRunStatsMap& stats);

}  // namespace vexa::collect::runtime
