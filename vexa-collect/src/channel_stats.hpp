#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "vexa-collect/src/zentra.hpp"
#include "vexa-core/src/collect_error.hpp"
#include "vexa-core/src/tag_value.hpp"

namespace vexa::collect {

using SteadyTime = std::chrono::steady_clock::time_point;

// The run statistics of one channel. The runtime keeps one per channel id
// under its channel-stats lock; the operations here are called with it held.
struct ChannelRunStats {
  std::string signature;   // the channel's connection signature when the record was made
  std::string last_ok_at;  // local "%H:%M:%S" of the last good read; empty before
  std::optional<std::string> last_err;  // text form of the last failure; cleared by a success
  std::optional<SteadyTime> backoff_until;
  std::optional<zentra::ZentraClient> client;  // a gateway channel's, kept between reads
  // When each tag the channel was planned to read is next due.
  std::unordered_map<std::string, SteadyTime, core::TextHash, std::equal_to<>> next_due;
  std::uint64_t last_rtt_ms = 0;
  std::uint64_t avg_rtt_ms = 0;  // running average over successful reads only
  std::uint64_t total_polls = 0;
  std::uint64_t total_errors = 0;
  std::uint32_t consecutive_failures = 0;
  bool online = false;

  // A fresh record: online only for a simulation channel.
  static ChannelRunStats make(std::string signature, bool simulation);
  // A good read of `rtt_ms` finished at local time `now_text`; returns the
  // new total of reads. The average starts at the first good read, whatever
  // failures came before it.
  std::uint64_t record_success(std::uint64_t rtt_ms, std::string now_text);
  // A failed read; sets the back-off from `now` and returns it in seconds:
  // min(2^min(n, 5), 30) after the n-th failure in a row.
  std::uint64_t record_failure(const core::CollectError& error, std::uint64_t rtt_ms, SteadyTime now);
};

// Channel id to statistics.
using ChannelRunStatsMap = std::unordered_map<std::string, ChannelRunStats, core::TextHash, std::equal_to<>>;

// The back-off in seconds after `failures` failures in a row (at least 1).
std::uint64_t backoff_seconds(std::uint32_t failures);

namespace runtime {

// `error` with the note "（{} 秒后重试）" appended to the message of a
// communication or protocol error, the time left rounded up to whole seconds
// and at least 1; other classes unchanged.
core::CollectError with_retry_note(const core::CollectError& error, std::chrono::nanoseconds left);

}  // namespace runtime
}  // namespace vexa::collect
