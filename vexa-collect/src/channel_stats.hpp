#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "vexa-core/src/tag_value.hpp"

namespace vexa::collect {

using SteadyTime = std::chrono::steady_clock::time_point;

// The run statistics of one channel as the collection cycle keeps them.
struct ChannelRunStats {
  std::string signature;  // the channel's connection signature when the record was made
  bool online = false;
  std::string last_ok_at;  // local "%H:%M:%S" of the last good read; empty before
  double last_rtt_ms = 0.0;
  std::uint64_t consecutive_failures = 0;
  // When each tag the channel was planned to read is next due.
  std::unordered_map<std::string, SteadyTime, core::TextHash, std::equal_to<>> next_due;
};

// Channel id to statistics.
using ChannelRunStatsMap = std::unordered_map<std::string, ChannelRunStats, core::TextHash, std::equal_to<>>;

}  // namespace vexa::collect
