#pragma once

#include <cstdint>
#include <string>

#include "vexa-core/src/time_format.hpp"

// The local calendar of the history archive: which day file an instant
// belongs to and how an instant is shown. The local time zone is the
// process's (TZ).
namespace vexa::history {

// The instants the calendar handles; others are clamped to these first, so
// that no conversion overflows (about the years 1679 to 2261).
inline constexpr std::int64_t kMinCalendarMs = -9'200'000'000'000;
inline constexpr std::int64_t kMaxCalendarMs = 9'200'000'000'000;

// `ts_ms` clamped to [kMinCalendarMs, kMaxCalendarMs].
std::int64_t clamp_to_calendar(std::int64_t ts_ms);

// The local calendar date of an instant (milliseconds since the epoch,
// split by floor division, so -1 ms is 1969-12-31 23:59:59.999 UTC before
// the offset). Never fails.
core::CivilDate local_day(std::int64_t ts_ms);

// "%Y-%m-%d %H:%M:%S" in local time; the decimal digits of `ts_ms` for an
// instant outside the calendar range.
std::string format_local_time(std::int64_t ts_ms);

}  // namespace vexa::history
