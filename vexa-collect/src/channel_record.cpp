/*
 * Finds a channel's run statistics by id and makes them on first use; a record already there is
 * returned as it stands, even when `signature` differs from the one it stores.
 */
#include "vexa-collect/src/channel_record.hpp"

#include "vexa-collect/src/config_update.hpp"

namespace vexa::collect::runtime {

ChannelRunStats& channel_record(ChannelRunStatsMap& stats, const model::ChannelConfig& channel,
                                const std::string& signature) {
  auto it = stats.find(channel.id);
  if (it == stats.end()) {
    it = stats.emplace(channel.id, ChannelRunStats::make(signature, channel.kind == model::ChannelKind::kSim)).first;
  }
  return it->second;
}

ChannelRunStats& channel_record(ChannelRunStatsMap& stats, const model::ChannelConfig& channel) {
  const auto it = stats.find(channel.id);
  // Working out the signature is left to this branch.
  return it != stats.end() ? it->second : channel_record(stats, channel, channel_signature(channel));
}

}  // namespace vexa::collect::runtime
