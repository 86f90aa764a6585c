/*
 * Keeps the read statistics of a channel and the back-off that follows its failures. Every
 * recorded read goes through one of two methods: a success clears the error, the failure run and
 * the back-off, while a failure lengthens the run and sets a new back-off from it. The clock
 * values come from the caller.
 */
#include "vexa-collect/src/channel_stats.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace vexa::collect {

namespace {

template <typename T>
T saturating_inc(T v) {
  // Stopping at the maximum keeps a counter from wrapping to 0, which would restart the back-off
  // at its shortest.
  return v == std::numeric_limits<T>::max() ? v : v + 1;
}

}  // namespace

ChannelRunStats ChannelRunStats::make(std::string signature, bool simulation) {
  ChannelRunStats stats;
  stats.signature = std::move(signature);
  stats.online = simulation;
  return stats;
}

std::uint64_t ChannelRunStats::record_success(std::uint64_t rtt_ms, std::string now_text) {
  online = true;
  last_ok_at = std::move(now_text);
  last_err.reset();
  last_rtt_ms = rtt_ms;
  // Failures count in total_polls too; seeding from it would blend the
  // first good read with the zero average of reads that never answered.
  const bool first_success = total_polls - total_errors == 0;
  // A new read weighs one fifth, in integer division: an average of 100 and a read of 200 give
  // (200 + 400) / 5 = 120.
  avg_rtt_ms = first_success ? rtt_ms : (rtt_ms + 4 * avg_rtt_ms) / 5;
  consecutive_failures = 0;
  backoff_until.reset();
  total_polls = saturating_inc(total_polls);
  return total_polls;
}

std::uint64_t ChannelRunStats::record_failure(const model::CollectError& error, std::uint64_t rtt_ms, SteadyTime now) {
  online = false;
  last_rtt_ms = rtt_ms;
  consecutive_failures = saturating_inc(consecutive_failures);
  total_polls = saturating_inc(total_polls);
  total_errors = saturating_inc(total_errors);
  const std::uint64_t seconds = backoff_seconds(consecutive_failures);
  backoff_until = now + std::chrono::seconds(seconds);
  last_err = error.fmt();
  return seconds;
}

std::uint64_t backoff_seconds(std::uint32_t failures) {
  // The cap keeps the shift small however long the run: 1 failure waits 2 s, 4 wait 16 s, and from
  // 5 on 32 is cut to 30.
  const std::uint32_t n = std::min<std::uint32_t>(failures, 5);
  return std::min<std::uint64_t>(std::uint64_t{1} << n, 30);
}

namespace runtime {

model::CollectError with_retry_note(const model::CollectError& error, std::chrono::nanoseconds left) {
  using model::CollectErrorKind;
  if (error.kind() != CollectErrorKind::kComm && error.kind() != CollectErrorKind::kProtocol) return error;
  const auto ns = std::max<std::int64_t>(left.count(), 0);
  // Adding one less than a second before dividing rounds up: 1.2 s left gives 2, and 0 left gives
  // 0, raised to 1.
  const std::uint64_t seconds =
      std::max<std::uint64_t>((static_cast<std::uint64_t>(ns) + 999'999'999) / 1'000'000'000, 1);
  std::string message = fmt::format("{}（{} 秒后重试）", error.message(), seconds);
  return error.kind() == CollectErrorKind::kComm ? model::CollectError::comm(std::move(message))
                                                 : model::CollectError::protocol(std::move(message));
}

}  // namespace runtime
}  // namespace vexa::collect
