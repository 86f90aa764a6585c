#include "vexa-core/src/time_format.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace vexa::core {

namespace {

// Howard Hinnant's civil-from-days algorithms, on 64-bit day counts.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr std::int64_t kMinDays = days_from_civil(-32768, 1, 1);
constexpr std::int64_t kMaxDays = days_from_civil(32767, 12, 31);

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{static_cast<int>(y + (m <= 2)), m, d};
}

std::string format_tm(const std::tm& tm, const char* pattern) {
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace

std::int64_t unix_ms(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

SystemTime from_unix_ms(std::int64_t ms) { return SystemTime(std::chrono::milliseconds(ms)); }

std::string format_local(SystemTime t, const char* pattern) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return {};
  return format_tm(tm, pattern);
}

std::string format_utc(SystemTime t, const char* pattern) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (gmtime_r(&secs, &tm) == nullptr) return {};
  return format_tm(tm, pattern);
}

std::optional<std::string> format_rfc3339_micros(SystemTime t) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(t.time_since_epoch()).count();
  std::int64_t secs = micros / 1000000;
  std::int64_t frac = micros % 1000000;
  if (frac < 0) {
    frac += 1000000;
    secs -= 1;
  }
  const auto tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (gmtime_r(&tt, &tm) == nullptr || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) {
    return std::nullopt;
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

std::optional<std::string> format_rfc3339_local(SystemTime t) {
  using namespace std::chrono;
  const auto nanos = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = nanos / 1'000'000'000;
  std::int64_t frac = nanos % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  const auto tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) return std::nullopt;
  std::string fraction;
  if (frac % 1'000'000 == 0) {
    if (frac != 0) fraction = fmt::format(".{:03}", frac / 1'000'000);
  } else if (frac % 1'000 == 0) {
    fraction = fmt::format(".{:06}", frac / 1'000);
  } else {
    fraction = fmt::format(".{:09}", frac);
  }
  const long offset_minutes = tm.tm_gmtoff / 60;
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, fraction, offset_minutes < 0 ? '-' : '+', magnitude / 60,
                     magnitude % 60);
}

std::string CivilDate::to_string() const {
  if (year < 0) return fmt::format("-{:04}-{:02}-{:02}", -year, month, day);
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::optional<CivilDate> CivilDate::parse(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t n) -> std::optional<unsigned> {
    unsigned v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return v;
  };
  const auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  const unsigned max_day = kDays[*m - 1] + (*m == 2 && leap ? 1 : 0);
  if (*d > max_day) return std::nullopt;
  return CivilDate{static_cast<int>(*y), *m, *d};
}

CivilDate CivilDate::local_date_of(SystemTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return CivilDate{};
  return CivilDate{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)};
}

CivilDate CivilDate::minus_days(std::uint64_t days) const {
  const std::int64_t here = days_from_civil(year, month, day);
  const std::uint64_t room = static_cast<std::uint64_t>(here - kMinDays);
  if (days >= room) return civil_from_days(kMinDays);
  const std::int64_t target = here - static_cast<std::int64_t>(days);
  return civil_from_days(target < kMaxDays ? target : kMaxDays);
}

CivilDate CivilDate::plus_days(std::uint64_t days) const {
  const std::int64_t here = days_from_civil(year, month, day);
  const std::uint64_t room = static_cast<std::uint64_t>(kMaxDays - here);
  if (days >= room) return civil_from_days(kMaxDays);
  return civil_from_days(here + static_cast<std::int64_t>(days));
}

namespace {

// Seconds east of UTC in force at `secs`; 0 when the zone cannot tell.
std::int64_t utc_offset_at(std::int64_t secs) {
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

bool shows_wall(std::int64_t secs, std::int64_t wall) { return secs + utc_offset_at(secs) == wall; }

}  // namespace

namespace {

constexpr std::string_view kZoneDir = "/usr/share/zoneinfo/";

// The zone name of a zone file's path, "" when it lies in no zoneinfo
// folder. The "posix/" and "right/" copies carry the same names.
std::string zone_of_path(std::string_view path) {
  constexpr std::string_view kMark = "zoneinfo/";
  const auto at = path.rfind(kMark);
  if (at == std::string_view::npos) return {};
  std::string_view name = path.substr(at + kMark.size());
  for (std::string_view copy : {"posix/", "right/"}) {
    if (name.starts_with(copy)) name.remove_prefix(copy.size());
  }
  return std::string(name);
}

// `name` when it is a zone file's name below the zone folder, else "".
std::string known_zone(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return {};
  std::error_code ec;
  const bool file = std::filesystem::is_regular_file(std::string(kZoneDir) + std::string(name), ec);
  return file ? std::string(name) : std::string();
}

std::string named_zone() {
  if (const char* tz = std::getenv("TZ")) {
    std::string_view v = tz;
    if (v.starts_with(':')) v.remove_prefix(1);
    if (v.empty()) return "UTC";
    return v.front() == '/' ? known_zone(zone_of_path(v)) : known_zone(v);
  }
  std::error_code ec;
  const auto link = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) return known_zone(zone_of_path(link.string()));
  std::ifstream file("/etc/timezone");
  std::string line;
  std::getline(file, line);
  return known_zone(line);
}

}  // namespace

std::string local_zone_name() {
  if (std::string name = named_zone(); !name.empty()) return name;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::int64_t minutes = utc_offset_at(now.count()) / 60;
  const std::int64_t magnitude = minutes < 0 ? -minutes : minutes;
  return fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

LocalInstant local_instant(const CivilDate& date, unsigned minute_of_day) {
  // The wall time read as if it were UTC, inside the years 1679..2261.
  constexpr std::int64_t kMinWall = -9'200'000'000, kMaxWall = 9'200'000'000;
  const std::int64_t days = days_from_civil(date.year, date.month, date.day);
  const std::int64_t wall =
      std::clamp<std::int64_t>(days * 86400 + static_cast<std::int64_t>(minute_of_day) * 60, kMinWall, kMaxWall);
  // Zones change their offset at most once a day, so the offsets a day
  // before and a day after bound the candidates.
  const std::int64_t before = wall - utc_offset_at(wall - 86400);
  const std::int64_t after = wall - utc_offset_at(wall + 86400);
  const bool before_fits = shows_wall(before, wall), after_fits = shows_wall(after, wall);
  if (before_fits && after_fits && before != after) {
    return LocalInstant{std::min(before, after) * 1000, LocalTimeFit::kRepeated};
  }
  if (before_fits) return LocalInstant{before * 1000, LocalTimeFit::kUnique};
  if (after_fits) return LocalInstant{after * 1000, LocalTimeFit::kUnique};
  // A gap: the instants around it show walls below and above `wall`. Find
  // the first second whose wall time is past the gap's start.
  std::int64_t lo = std::min(before, after), hi = std::max(before, after);
  if (lo + utc_offset_at(lo) > wall) return LocalInstant{lo * 1000, LocalTimeFit::kSkipped};
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (mid + utc_offset_at(mid) > wall) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return LocalInstant{hi * 1000, LocalTimeFit::kSkipped};
}

}  // namespace vexa::core
