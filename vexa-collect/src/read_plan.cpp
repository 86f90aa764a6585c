/*
 * Decides in three steps what a collection pass reads. wanted_tags() picks the tag names from the
 * policies and the screens, plan_layout() groups them by serving channel with their clamped poll
 * intervals, and plan_reads() compares these with the next-due instants kept in the statistics to
 * pick the tags to read now. The layout depends on neither time nor statistics, so it can serve
 * several passes, while plan_reads() updates the statistics. A layout must come from the same
 * wanted tags, policies and channels that are passed along with it.
 */
#include "vexa-collect/src/read_plan.hpp"

#include <algorithm>
#include <unordered_map>

#include "vexa-collect/src/channel_record.hpp"

namespace vexa::collect::runtime {

namespace {

constexpr std::uint64_t kMinPollMs = 100;
constexpr std::uint64_t kMaxPollMs = 60000;

bool is_device(const model::ChannelConfig& channel) {
  return channel.enabled && channel.kind != model::ChannelKind::kSim;
}

// The view points into policies or at the literal, so it must not outlive the policies.
std::string_view serving_channel(const CollectPolicies& policies, const std::string& tag) {
  const auto it = policies.tag_channels.find(tag);
  return it == policies.tag_channels.end() ? std::string_view("default_sim") : std::string_view(it->second);
}

}  // namespace

const NameSet& wanted_tags(const CollectPolicies& policies, const std::set<std::string>& watched, bool tag_list_watched,
                           bool scheduled, model::ScreenSet screens, NameSet& storage) {
  // Most passes add nothing to the proactive tags: the copy is made at the
  // first tag that is not one of them.
  bool copied = false;
  const auto add = [&](const std::string& tag) {
    if (policies.proactive.contains(tag)) return;
    if (!copied) {
      storage = policies.proactive;
      copied = true;
    }
    storage.insert(tag);
  };
  if (scheduled) {
    for (const auto& id : watched) {
      const auto it = policies.screen_tags.find(id);
      if (it == policies.screen_tags.end()) continue;
      for (const auto& tag : it->second) {
        if (policies.reactive.contains(tag)) add(tag);
      }
    }
    if (tag_list_watched) {
      for (const auto& tag : policies.reactive) add(tag);
    }
  } else {
    for (const auto& screen : screens) {
      const auto it = policies.screen_tags.find(screen.id);
      if (it == policies.screen_tags.end()) continue;
      for (const auto& tag : it->second) {
        if (!policies.on_demand.contains(tag)) add(tag);
      }
    }
  }
  return copied ? storage : policies.proactive;
}

PlanLayout plan_layout(const NameSet& wanted, const CollectPolicies& policies,
                       std::span<const model::ChannelConfig> channels, const TagIndex& index) {
  // Per channel id: the first channel of the id and its entry in the
  // layout, made at its first wanted tag.
  struct Serving {
    const model::ChannelConfig* channel;
    PlanLayout::Served* served = nullptr;
  };
  std::unordered_map<std::string_view, Serving> by_id;
  // emplace() keeps the first channel of an id and ignores later ones with the same id.
  for (const auto& channel : channels) by_id.emplace(channel.id, Serving{&channel});
  PlanLayout layout;
  for (const auto& tag : wanted) {
    const auto found = by_id.find(serving_channel(policies, tag));
    if (found == by_id.end() || !found->second.channel->enabled) continue;
    Serving& serving = found->second;
    const model::ChannelConfig& channel = *serving.channel;
    if (channel.kind == model::ChannelKind::kSim) {
      layout.simulated.insert(layout.simulated.end(), tag);
      continue;
    }
    // Inserting into a std::map does not move its other entries, so the kept pointer stays good
    // while further channels are added.
    if (serving.served == nullptr) serving.served = &layout.served[channel.id];
    ++serving.served->wanted;
    const auto def = index.find(tag);
    const std::uint64_t poll = def == index.end() ? channel.default_poll_ms : def->second->poll_interval_ms;
    // A poll interval of 0 becomes 100 ms and one of 300000 becomes 60000 ms.
    serving.served->tags.emplace_back(tag, std::chrono::milliseconds(std::clamp(poll, kMinPollMs, kMaxPollMs)));
  }
  return layout;
}

ReadPlan plan_reads(const NameSet& wanted, const CollectPolicies& policies,
                    std::span<const model::ChannelConfig> channels, const TagIndex& index, bool scheduled,
                    SteadyTime start, ChannelRunStatsMap& stats) {
  return plan_reads(plan_layout(wanted, policies, channels, index), wanted, policies, channels, scheduled, start,
                    stats);
}

ReadPlan plan_reads(const PlanLayout& layout, const NameSet& wanted, const CollectPolicies& policies,
                    std::span<const model::ChannelConfig> channels, bool scheduled, SteadyTime start,
                    ChannelRunStatsMap& stats) {
  // Must come first: the lookups below use the record of each channel id without checking that it
  // exists.
  for (const auto& channel : channels) channel_record(stats, channel);
  ReadPlan plan;
  plan.simulated = layout.simulated;
  for (const auto& [id, served] : layout.served) {
    // (The table is node-based: the record stays where it is.)
    auto& next_due = stats.find(id)->second.next_due;
    std::vector<std::string>* reads = nullptr;
    for (const auto& [tag, interval] : served.tags) {
      const auto [due, first] = next_due.try_emplace(tag, start + interval);
      // A tag without a next-due instant is read at once. With an interval of 1000 ms, a read at 0
      // sets 1000; a scheduled pass at 400 skips the tag, and one at 1300 reads it and sets 2300,
      // counted from the pass and not from the missed instant, so a late pass causes no burst of
      // reads.
      if (!first) {
        if (scheduled && start < due->second) continue;
        due->second = start + interval;
      }
      // Made at the first due tag, so a channel with nothing due has no entry in the plan.
      if (reads == nullptr) {
        reads = &plan.reads[id];
        reads->reserve(served.tags.size());
      }
      reads->push_back(tag);
    }
  }
  // Every wanted tag of a device channel has its due time now: a table that
  // holds no more than those has nothing to drop.
  for (const auto& channel : channels) {
    if (!is_device(channel)) continue;
    auto& next_due = stats.at(channel.id).next_due;
    const auto served = layout.served.find(channel.id);
    if (next_due.size() == (served == layout.served.end() ? 0 : served->second.wanted)) continue;
    std::erase_if(next_due, [&](const auto& entry) {
      // A tag that is still wanted but now served by another channel is dropped too.
      return !wanted.contains(entry.first) || serving_channel(policies, entry.first) != channel.id;
    });
  }
  return plan;
}

}  // namespace vexa::collect::runtime
