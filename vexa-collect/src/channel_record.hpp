#pragma once

#include <string>

#include "vexa-collect/src/channel_stats.hpp"
#include "vexa-model/src/channel.hpp"

namespace vexa::collect::runtime {

// The run statistics of `channel` in `stats`, a fresh record made under
// `signature` (its connection signature) when it has none yet. The caller
// holds the runtime's channel-stats lock.
ChannelRunStats& channel_record(ChannelRunStatsMap& stats, const model::ChannelConfig& channel,
                                const std::string& signature);
// The same; the signature is worked out only when the record is made.
ChannelRunStats& channel_record(ChannelRunStatsMap& stats, const model::ChannelConfig& channel);

}  // namespace vexa::collect::runtime
