/*
 * Checks the mapping from a local date and minute of the day to a UTC instant, including the hours
 * that a clock change skips or repeats, and the day arithmetic of CivilDate. The zone is
 * process-wide state taken from TZ, so the test sets it for each case and leaves it at CST-8 for
 * whatever runs next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "vexa-core/src/time_format.hpp"

namespace vexa::core {
namespace {

// timegm reads the fields as UTC whatever TZ says, so the expected values do not depend on the
// zone being tested.
std::int64_t utc_ms(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

struct InstantCase {
  const char* tz;
  CivilDate date;
  unsigned minute;
  std::int64_t want_ms;
  LocalTimeFit fit;
};

TEST(LocalInstantTest, MapsWallTimesAcrossClockChanges) {
  // POSIX zone strings count west as positive, so CST-8 is eight hours ahead of UTC and local
  // midnight falls on 16:00 of the day before. In the repeated hour, 02:30 is 00:30 UTC in summer
  // time and 01:30 in winter time; the first is expected.
  const InstantCase cases[] = {
      {"CST-8", {2026, 12, 17}, 8 * 60, utc_ms(2026, 12, 17, 0, 0), LocalTimeFit::kUnique},
      {"CST-8", {2026, 12, 17}, 0, utc_ms(2026, 12, 16, 16, 0), LocalTimeFit::kUnique},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 6, 1}, 8 * 60, utc_ms(2026, 6, 1, 6, 0), LocalTimeFit::kUnique},
      // 02:00 -> 03:00: 02:30 does not exist; the first instant after the gap.
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 3, 29}, 2 * 60 + 30, utc_ms(2026, 3, 29, 1, 0), LocalTimeFit::kSkipped},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 3, 29}, 3 * 60, utc_ms(2026, 3, 29, 1, 0), LocalTimeFit::kUnique},
      // 03:00 -> 02:00: 02:30 occurs twice; the earlier (summer) instant.
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 10, 25}, 2 * 60 + 30, utc_ms(2026, 10, 25, 0, 30), LocalTimeFit::kRepeated},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 10, 25}, 8 * 60, utc_ms(2026, 10, 25, 7, 0), LocalTimeFit::kUnique},
  };
  for (const InstantCase& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    const LocalInstant got = local_instant(c.date, c.minute);
    EXPECT_EQ(got.unix_ms, c.want_ms) << c.tz << " " << c.date.to_string() << " minute " << c.minute;
    EXPECT_EQ(got.fit, c.fit) << c.tz << " " << c.date.to_string() << " minute " << c.minute;
  }
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
}

TEST(CivilDateTest, AddingDaysCrossesMonthsAndSaturates) {
  EXPECT_EQ((CivilDate{2026, 12, 31}.plus_days(1)), (CivilDate{2027, 1, 1}));
  EXPECT_EQ((CivilDate{2028, 2, 28}.plus_days(1)), (CivilDate{2028, 2, 29}));
  // The largest 64-bit count must stop at the last date of year 32767 instead of wrapping.
  EXPECT_EQ((CivilDate{2026, 1, 1}.plus_days(~std::uint64_t{0})), (CivilDate{32767, 12, 31}));
}

}  // namespace
}  // namespace vexa::core
