#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::core {

using SystemTime = std::chrono::system_clock::time_point;

// Milliseconds since the Unix epoch.
std::int64_t unix_ms(SystemTime t);
SystemTime from_unix_ms(std::int64_t ms);

// `t` in the local time zone (the process's TZ) with a strftime pattern,
// e.g. "%Y-%m-%d %H:%M:%S" for texts meant for people and "%Y%m%d-%H%M%S"
// for file name stamps. Empty when the time cannot be represented.
std::string format_local(SystemTime t, const char* pattern);
std::string format_utc(SystemTime t, const char* pattern);

// The local time zone (the process's TZ) as other programs name it: its
// IANA name ("Asia/Shanghai") where TZ, or /etc/localtime when TZ is not
// set, names a zone file, else the offset east of UTC in force now
// ("+08:00", "-03:30"), which carries no daylight-saving rules. Reads the
// environment and /etc; callable from any thread.
std::string local_zone_name();

// RFC 3339 in UTC with six fractional digits: 2026-12-17T01:02:03.456789Z.
std::optional<std::string> format_rfc3339_micros(SystemTime t);

// RFC 3339 in the local time zone (the process's TZ) with the offset as a
// sign, hours, a colon and minutes, never "Z": 2026-12-17T09:02:03.500+08:00.
// The fraction of the second is left out when it is zero, else written with
// 3, 6 or 9 digits, the fewest that hold it exactly. None when the year does
// not fit in four digits.
std::optional<std::string> format_rfc3339_local(SystemTime t);

// A calendar date, with day arithmetic that never overflows: adding or
// subtracting more days than the proleptic calendar holds saturates at
// year -32768 / 32767.
struct CivilDate {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;

  auto operator<=>(const CivilDate&) const = default;

  // "%Y-%m-%d" with at least four year digits.
  std::string to_string() const;
  // Parses exactly "YYYY-MM-DD" (four-digit year); rejects impossible dates.
  static std::optional<CivilDate> parse(std::string_view text);
  static CivilDate local_date_of(SystemTime t);
  CivilDate minus_days(std::uint64_t days) const;
  CivilDate plus_days(std::uint64_t days) const;
};

// How a local wall-clock time maps onto instants.
enum class LocalTimeFit {
  kUnique,    // exactly one instant
  kSkipped,   // none: the clock was set forward over it
  kRepeated,  // two: the clock was set back over it
};

struct LocalInstant {
  std::int64_t unix_ms = 0;
  LocalTimeFit fit = LocalTimeFit::kUnique;
};

// The instant of `date` at `minute_of_day` (0..1439; larger values run into
// the next days) in the local time zone (the process's TZ). A repeated time
// gives the earlier of its two instants, a skipped one the first instant
// after the gap (the moment the clock jumped). Dates far outside the years
// 1679..2261 are clamped to that range. Never fails.
LocalInstant local_instant(const CivilDate& date, unsigned minute_of_day);

}  // namespace vexa::core
