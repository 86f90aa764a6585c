/*
 * Checks how times become text in UTC and local time, how the local zone is named, and the parsing
 * and arithmetic of calendar dates. Tests of local time set TZ and call tzset before they format.
 * That setting belongs to the whole process and is not restored, so each of them sets its own
 * zone.
 */
#include "vexa-core/src/time_format.hpp"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace vexa::core {
namespace {

TEST(TimeFormatTest, Rfc3339Micros) {
  EXPECT_EQ(format_rfc3339_micros(SystemTime{std::chrono::microseconds(1797469323456789LL)}),
            "2026-12-17T01:02:03.456789Z");
  // Before the epoch the seconds must round down: -1 µs is second -1 plus 999999 µs, not second 0
  // with a negative fraction.
  EXPECT_EQ(format_rfc3339_micros(SystemTime{std::chrono::microseconds(-1)}), "1969-12-31T23:59:59.999999Z");
}

TEST(TimeFormatTest, Rfc3339LocalWritesTheOffsetAndTheFewestFractionDigits) {
  struct Case {
    const char* tz;
    std::int64_t ns;
    const char* want;
  };
  constexpr std::int64_t kAt = 1797469323LL * 1'000'000'000;  // 2026-12-17T01:02:03Z
  // POSIX zone strings count hours west of UTC, so CST-8 is +08:00, and NST+3:30 turns 01:02:03
  // into 21:32:03 of the day before. The fraction has none, three, six or nine digits, whichever
  // is the fewest that loses nothing.
  const Case cases[] = {
      {"CST-8", kAt, "2026-12-17T09:02:03+08:00"},
      {"CST-8", kAt + 500'000'000, "2026-12-17T09:02:03.500+08:00"},
      {"CST-8", kAt + 456'789'000, "2026-12-17T09:02:03.456789+08:00"},
      {"CST-8", kAt + 1, "2026-12-17T09:02:03.000000001+08:00"},
      {"UTC0", kAt, "2026-12-17T01:02:03+00:00"},
      {"NST+3:30", kAt, "2026-12-16T21:32:03-03:30"},
      {"UTC0", -1, "1969-12-31T23:59:59.999999999+00:00"},
  };
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(format_rfc3339_local(SystemTime{std::chrono::nanoseconds(c.ns)}), c.want) << c.tz << " " << c.ns;
  }
}

TEST(TimeFormatTest, LocalPatternsFollowTz) {
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  // 16:00 UTC is midnight at +08:00, so the local and the UTC date differ and a mix-up of the two
  // would show.
  const SystemTime t = from_unix_ms(1797436800000LL);  // 2026-12-16T16:00:00Z
  EXPECT_EQ(format_local(t, "%Y-%m-%d %H:%M:%S"), "2026-12-17 00:00:00");
  EXPECT_EQ(format_local(t, "%Y%m%d-%H%M%S"), "20261217-000000");
  EXPECT_EQ(format_utc(t, "%Y-%m-%d %H:%M:%S"), "2026-12-16 16:00:00");
  EXPECT_EQ(CivilDate::local_date_of(t), (CivilDate{2026, 12, 17}));
  EXPECT_EQ(unix_ms(t), 1797436800000LL);
}

TEST(TimeFormatTest, ZoneNameIsTheZoneFileElseTheOffsetNow) {
  struct Case {
    const char* tz;
    const char* want;
  };
  // A zone file's name loses a leading colon and the zoneinfo folder, with posix/ if present. A
  // rule such as CST-8 names no file and gives its offset, as does a path that leads out of that
  // folder.
  const Case cases[] = {
      {"Asia/Shanghai", "Asia/Shanghai"},
      {":Europe/Berlin", "Europe/Berlin"},
      {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
      {"/usr/share/zoneinfo/posix/Asia/Tokyo", "Asia/Tokyo"},
      {"", "UTC"},
      {"CST-8", "+08:00"},
      {"NST+3:30", "-03:30"},
      {"UTC0", "+00:00"},
      {"../../etc/passwd", "+00:00"},
  };
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(local_zone_name(), c.want) << c.tz;
  }
}

TEST(CivilDateTest, ParseAndPrint) {
  EXPECT_EQ(CivilDate::parse("2024-02-29"), (CivilDate{2024, 2, 29}));
  // Refused are days the calendar lacks as well as texts without exactly four, two and two digits
  // between dashes.
  for (const char* bad :
       {"2023-02-29", "2026-13-01", "2026-00-10", "2026-1-01", "20261201", "2026-12-01x", "abcd-ef-gh", "2026-12-32"}) {
    EXPECT_FALSE(CivilDate::parse(bad)) << bad;
  }
  EXPECT_EQ((CivilDate{7, 3, 4}).to_string(), "0007-03-04");
}

TEST(CivilDateTest, SubtractingDaysSaturates) {
  EXPECT_EQ((CivilDate{2026, 12, 17}).minus_days(14), (CivilDate{2026, 12, 3}));
  EXPECT_EQ((CivilDate{2026, 3, 1}).minus_days(1), (CivilDate{2026, 2, 28}));
  EXPECT_EQ((CivilDate{2024, 3, 1}).minus_days(1), (CivilDate{2024, 2, 29}));
  // Eight years back, with the leap days of 2020 and 2024, are 2922 days; the other 78 lead from
  // 17 December to 30 September.
  EXPECT_EQ((CivilDate{2026, 12, 17}).minus_days(3000), (CivilDate{2018, 9, 30}));
  // The largest 32-bit count spans over eleven million years, so the result stops at the lowest
  // date instead of wrapping round to a later one.
  const CivilDate floor = (CivilDate{2026, 12, 17}).minus_days(4294967295u);
  EXPECT_EQ(floor, (CivilDate{-32768, 1, 1}));
  EXPECT_LT(floor, (CivilDate{1, 1, 1}));
}

}  // namespace
}  // namespace vexa::core
