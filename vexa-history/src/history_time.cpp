/*
 * Maps millisecond instants to local calendar days and display text, reducing them first to whole
 * seconds and keeping them inside the calendar range.
 */
#include "vexa-history/src/history_time.hpp"

#include <algorithm>
#include <chrono>

namespace vexa::history {

namespace {

// Integer division truncates toward zero, so a negative remainder needs one more second down:
// -1500 ms gives -1, then -2.
core::SystemTime floor_seconds(std::int64_t ts_ms) {
  std::int64_t secs = ts_ms / 1000;
  if (ts_ms % 1000 < 0) --secs;
  return core::SystemTime(std::chrono::seconds(secs));
}

}  // namespace

std::int64_t clamp_to_calendar(std::int64_t ts_ms) { return std::clamp(ts_ms, kMinCalendarMs, kMaxCalendarMs); }

core::CivilDate local_day(std::int64_t ts_ms) {
  return core::CivilDate::local_date_of(floor_seconds(clamp_to_calendar(ts_ms)));
}

std::string format_local_time(std::int64_t ts_ms) {
  if (ts_ms < kMinCalendarMs || ts_ms > kMaxCalendarMs) return std::to_string(ts_ms);
  std::string text = core::format_local(floor_seconds(ts_ms), "%Y-%m-%d %H:%M:%S");
  return text.empty() ? std::to_string(ts_ms) : text;
}

}  // namespace vexa::history
