#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "vexa-collect/src/read_stats.hpp"
#include "vexa-collect/src/zentra.hpp"
#include "vexa-model/src/collect_error.hpp"
#include "vexa-model/src/tag_value.hpp"

namespace vexa::collect {

using SteadyTime = std::chrono::steady_clock::time_point;

// The run statistics of one channel: the read statistics plus what the
// runtime needs to schedule and gate reads. The runtime keeps one per
// channel id under its channel-stats lock; the operations here are called
// with it held.
struct ChannelRunStats : ChannelStats {
  std::string signature;  // the channel's connection signature when the record was made
  std::optional<SteadyTime> backoff_until;
  std::optional<zentra::ZentraClient> client;  // a gateway channel's, kept between reads
  // When each tag the channel was planned to read is next due.
  std::unordered_map<std::string, SteadyTime, model::TextHash, std::equal_to<>> next_due;

  // A fresh record: online only for a simulation channel.
  static ChannelRunStats make(std::string signature, bool simulation);
  // A good read of `rtt_ms` finished at local time `now_text`; returns the
  // new total of reads. The average starts at the first good read, whatever
  // failures came before it.
  std::uint64_t record_success(std::uint64_t rtt_ms, std::string now_text);
  // A failed read; sets the back-off from `now` and returns it in seconds:
  // min(2^min(n, 5), 30) after the n-th failure in a row.
  std::uint64_t record_failure(const model::CollectError& error, std::uint64_t rtt_ms, SteadyTime now);
};

// The legacy gateway connection of a configuration without channels of its
// own: the client of one address with its own back-off. The runtime keeps at
// most one, under its gateway-state lock.
struct GatewayState {
  std::optional<model::CollectError> last_outcome;  // none: the last read succeeded (or none yet)
  std::string address;                              // trimmed, as the client was built for it
  zentra::ZentraClient client;
  std::optional<SteadyTime> retry_at;  // no request before this instant after a failure
  std::uint32_t failures = 0;          // failed reads in a row; saturates
};

// Channel id to statistics.
using ChannelRunStatsMap = std::unordered_map<std::string, ChannelRunStats, model::TextHash, std::equal_to<>>;

// The back-off in seconds after `failures` failures in a row (at least 1).
std::uint64_t backoff_seconds(std::uint32_t failures);

namespace runtime {

// `error` with the note "（{} 秒后重试）" appended to the message of a
// communication or protocol error, the time left rounded up to whole seconds
// and at least 1; other classes unchanged.
model::CollectError with_retry_note(const model::CollectError& error, std::chrono::nanoseconds left);

}  // namespace runtime
}  // namespace vexa::collect
