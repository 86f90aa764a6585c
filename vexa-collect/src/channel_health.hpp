#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-collect/src/protocol_catalog.hpp"
#include "vexa-collect/src/read_stats.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-model/src/tag_value.hpp"

// How each channel is doing: identity, online flag, read statistics and the
// tags it serves per effective policy; the channel view; the system tags.
namespace vexa::collect {

// One channel as the health list shows it: its identity, its read
// statistics (`online` only for an enabled channel) and its tag counts.
struct ChannelHealth : ChannelStats {
  std::string id;
  std::string name;
  model::ChannelKind kind = model::ChannelKind::kSim;
  std::string protocol;
  std::optional<std::string> plugin_id;
  bool enabled = true;
  std::uint64_t tag_count = 0;
  std::uint64_t proactive_count = 0;
  std::uint64_t reactive_count = 0;
  std::uint64_t on_demand_count = 0;
  std::uint64_t idle_count = 0;
};

using ChannelStatsMap = std::unordered_map<std::string, ChannelStats>;

// The health of one channel from its statistics (none: not polled yet),
// without tag counts.
ChannelHealth channel_health_of(const model::ChannelConfig& channel, const ChannelStats* stats);

// One health per effective channel of `config` (normalised), in order, from
// the statistics by channel id and one resolution of the policies.
std::vector<ChannelHealth> derive_channel_healths(const model::CollectConfig& config, const ChannelStatsMap& stats,
                                                  const CollectPolicies& policies);

// Keys in declared order, absent plug-in id and last error left out.
void write_channel_health(core::json::Sink& sink, const ChannelHealth& health);
// The same as generic values (keys sorted).
core::json::Value channel_healths_to_value(const std::vector<ChannelHealth>& healths);

struct ChannelsView {
  std::vector<model::ChannelConfig> channels;
  std::vector<ChannelHealth> healths;
  std::vector<ProtocolCatalogEntry> protocols;
  std::string default_channel_id;
};

// The compact body of the channel list, with the fixed poll intervals and
// the read-only flag.
std::string write_channels_view(const ChannelsView& view);

// The system tags being built by one computation; owned by the caller.
struct SystemTagContext {
  std::vector<model::TagDef>& tags;
  model::TagValueMap& values;
  std::string now;  // the update time of the entries
};

// Appends the system tag definition and puts its live entry (quality good,
// source "system"). Never fails.
void push_system_tag(SystemTagContext& ctx, std::string name, std::string desc, model::TagDataType type,
                     std::string unit, model::PointValue value);

// The three system tags of every channel (online, latency, errors), from its
// health; `healths` in the order of the effective channels.
void push_channel_system_tags(SystemTagContext& ctx, const std::vector<ChannelHealth>& healths);

// A channel id with every character but ASCII letters and digits as "_".
std::string system_tag_id(std::string_view channel_id);

}  // namespace vexa::collect
