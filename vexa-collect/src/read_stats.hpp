#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexa::collect {

// The read statistics of one channel: what the runtime records per read
// (ChannelRunStats) and what the health list shows (ChannelHealth) are this
// one record.
struct ChannelStats {
  bool online = false;
  std::string last_ok_at;                  // local "%H:%M:%S" of the last good read; empty before
  std::optional<std::string> last_err;     // text form of the last failure; cleared by a success
  std::uint64_t last_rtt_ms = 0;           // the last read, good or not
  std::uint64_t avg_rtt_ms = 0;            // running average over good reads only
  std::uint32_t consecutive_failures = 0;  // saturates
  std::uint64_t total_polls = 0;           // saturates
  std::uint64_t total_errors = 0;          // saturates

  friend bool operator==(const ChannelStats&, const ChannelStats&) = default;
};

}  // namespace vexa::collect
