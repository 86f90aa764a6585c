/*
 * Checks the figures of the OEE report: availability, performance, quality, plan achievement,
 * trend and recent segments, for a shift or a whole day. Finished segments and counters are mostly
 * written straight into the tables, while one test uses tick() to leave a segment open. The report
 * is then asked for at a fixed time, so results do not depend on the clock of the machine. The
 * last test calls summarize_reports on hand-made reports and needs no store.
 */
#include <gtest/gtest.h>

#include "vexa-history/src/oee_store.hpp"
#include "vexa-history/tests/oee_fixture.hpp"

namespace vexa::history {
namespace {

using testing::cst_ms;
using testing::equipment;
using testing::values_of;

// One hour after the day shift ends at 20:00, on the date most seeded rows carry.
const std::int64_t kNow = cst_ms(2026, 12, 17, 21, 0);

class OeeReportTest : public testing::OeeFile {
 protected:
  // With the defaults this is today's report, as seen from `now`, over all shifts and screens. A
  // failed report marks the test as failed and yields an empty summary, so the test can carry on.
  OeeSummary report(const model::OeeProjectConfig& config, std::optional<std::string_view> date = std::nullopt,
                    std::optional<std::string_view> shift = std::nullopt,
                    std::optional<std::string_view> screen = std::nullopt, std::int64_t now = kNow) {
    auto r = store_->report(config, date, shift, screen, now);
    EXPECT_TRUE(r) << r.error().full();
    return r ? std::move(*r) : OeeSummary{};
  }
};

TEST_F(OeeReportTest, WithoutEquipmentEverythingIsZero) {
  // With no equipment the quality rate is 0, unlike the 1 of an equipment that has merely produced
  // nothing. Performance and achievement are absent rather than 0. The trend still has its seven
  // days, ending on the report date.
  const OeeSummary s = report(model::OeeProjectConfig{});
  EXPECT_EQ(s.date, "2026-12-17");
  EXPECT_EQ(s.shift_id, "all");
  EXPECT_EQ(s.shift_name, "全天汇总");
  EXPECT_EQ(s.screen_id, "all");
  EXPECT_EQ(s.shifts, model::default_shifts());
  EXPECT_EQ(s.overview.equipment_count, 0u);
  EXPECT_EQ(s.overview.quality_rate, 0);
  EXPECT_FALSE(s.overview.performance);
  EXPECT_FALSE(s.overview.achievement_rate);
  ASSERT_EQ(s.daily_trend.size(), 7u);
  EXPECT_EQ(s.daily_trend.front().date, "2026-12-11");
  EXPECT_EQ(s.daily_trend.back().date, "2026-12-17");
  for (const OeeTrendPoint& p : s.daily_trend) {
    EXPECT_EQ(p.availability, 0);
    EXPECT_FALSE(p.performance);
    EXPECT_EQ(p.run_hours, 0);
  }
  EXPECT_TRUE(s.recent_segments.empty());
  EXPECT_TRUE(s.read_only);
}

TEST_F(OeeReportTest, AnEquipmentWithoutData) {
  model::OeeProjectConfig c;
  // The first equipment has no output tag, so performance and achievement cannot be worked out and
  // stay absent. The second has one but no data, which gives a real 0.
  c.equipments.push_back(equipment("u1", "RUN", std::nullopt));
  c.equipments.push_back(equipment("u2"));
  const OeeSummary s = report(c);
  ASSERT_EQ(s.equipments.size(), 2u);
  const EquipmentOeeReport& plain = s.equipments[0];
  EXPECT_EQ(plain.quality_rate, 1);
  EXPECT_EQ(plain.availability, 0);
  EXPECT_FALSE(plain.performance);
  EXPECT_FALSE(plain.achievement_rate);
  EXPECT_EQ(plain.current_status, "unknown");
  const EquipmentOeeReport& counted = s.equipments[1];
  EXPECT_EQ(counted.performance, 0.0);
  EXPECT_EQ(counted.achievement_rate, 0.0);
  EXPECT_EQ(s.overview.equipment_count, 2u);
  EXPECT_EQ(s.overview.quality_rate, 1);
}

// A 0 given for performance or achievement means a figure of zero; an absent figure would be
// std::nullopt.
struct FigureCase {
  const char* what;
  std::int64_t run_sec, stop_sec;
  double actual, reject;
  double availability;
  std::optional<double> performance;
  double quality;
  std::optional<double> achievement;
};

// Performance is output times the 12 s cycle over the running time: 100 pieces in 3600 s give 1200
// / 3600, rounded to 0.3333, and 2400 pieces would give 8 but are capped at 1. Achievement is
// output over the plan of 2000 and has no cap, hence 1.2. Quality is good over total output, 135 /
// 150 = 0.9, and rejects beyond the output give 0, not a negative rate.
TEST_F(OeeReportTest, FiguresOfOneShift) {
  const FigureCase cases[] = {
      // 3600 s run of 3600 s recorded, 39600 s planned: the recorded total is the denominator.
      {"planned above total", 3600, 0, 0, 0, 1, 0, 1, 0},
      {"output above plan", 3600, 0, 2400, 0, 1, 1, 1, 1.2},
      {"rejects above output", 3600, 0, 100, 150, 1, 0.3333, 0, 0.05},
      {"half the time running", 1800, 1800, 150, 0, 0.5, 1, 1, 0.075},
      {"slow cycle", 3600, 0, 150, 15, 1, 0.5, 0.9, 0.075},
  };
  int n = 0;
  for (const FigureCase& c : cases) {
    // Each case has its own unit, because all cases share one database and rows of an earlier case
    // would otherwise add up.
    const std::string unit = "e" + std::to_string(n++);
    seed_segment("s/" + unit, "run", cst_ms(2026, 12, 17, 9, 0), c.run_sec, "2026-12-17");
    // Zero stop time or zero counts write no row at all, so those cases also cover missing data.
    if (c.stop_sec) seed_segment("s/" + unit, "stop", cst_ms(2026, 12, 17, 10, 0), c.stop_sec, "2026-12-17");
    if (c.actual || c.reject) seed_counter("s/" + unit, c.actual, c.reject, "2026-12-17");
    model::OeeProjectConfig config;
    config.equipments.push_back(equipment(unit));
    const OeeSummary s = report(config, "2026-12-17", "day");
    ASSERT_EQ(s.equipments.size(), 1u) << c.what;
    const EquipmentOeeReport& r = s.equipments[0];
    EXPECT_EQ(r.planned_run_sec, 39600) << c.what;
    EXPECT_EQ(r.availability, c.availability) << c.what;
    EXPECT_EQ(r.performance, c.performance) << c.what;
    EXPECT_EQ(r.quality_rate, c.quality) << c.what;
    EXPECT_EQ(r.achievement_rate, c.achievement) << c.what;
    EXPECT_EQ(r.good_output, std::max(c.actual - c.reject, 0.0)) << c.what;
  }
}

// The planned time and output of an equipment hold for one shift, so three shifts give 3 times 660
// minutes and 3 times 2000 pieces. An empty shift, or "all" with spaces round it, means the whole
// day.
TEST_F(OeeReportTest, WholeDayScalesThePlanByTheShifts) {
  model::OeeProjectConfig c;
  c.shifts = {{"a", "早", "00:00", "08:00"}, {"b", "中", "08:00", "16:00"}, {"c", "晚", "16:00", "00:00"}};
  c.equipments.push_back(equipment("u1"));
  for (std::string_view shift : {" all ", "", "all"}) {
    const OeeSummary s = report(c, std::nullopt, shift);
    EXPECT_EQ(s.shift_id, "all") << shift;
    ASSERT_EQ(s.equipments.size(), 1u);
    EXPECT_EQ(s.equipments[0].planned_run_sec, 660 * 60 * 3) << shift;
    EXPECT_EQ(s.equipments[0].planned_output, 6000) << shift;
  }
  // The comparison with "all" respects case. "ALL" is taken as the id of a shift that is not
  // configured, so it serves as its own name and the plan is that of one shift.
  const OeeSummary upper = report(c, std::nullopt, "ALL");
  EXPECT_EQ(upper.shift_id, "ALL");
  EXPECT_EQ(upper.shift_name, "ALL");
  EXPECT_EQ(upper.equipments[0].planned_output, 2000);
  const OeeSummary named = report(c, std::nullopt, " b ");
  EXPECT_EQ(named.shift_name, "中");
}

TEST_F(OeeReportTest, ABadDateGivesToday) {
  // An impossible date, plain words and an empty text all fall back to the day of `now`; a valid
  // date is accepted with spaces round it.
  for (std::string_view date : {"2026-13-01", "yesterday", ""}) EXPECT_EQ(report({}, date).date, "2026-12-17");
  EXPECT_EQ(report({}, " 2026-02-28 ").date, "2026-02-28");
}

TEST_F(OeeReportTest, OpenSegmentsCountUpToNow) {
  model::OeeProjectConfig c;
  c.equipments.push_back(equipment("u1"));
  const std::int64_t t0 = cst_ms(2026, 12, 17, 10, 0);
  // The first tick opens a run segment and the second, 5 s later, finds the equipment still
  // running. The report at 30 s must count 30 s, up to its own time and not just to the last tick.
  ASSERT_TRUE(tick(c, values_of({{"RUN", true}}), t0));
  ASSERT_TRUE(tick(c, values_of({{"RUN", true}}), t0 + 5000));
  const OeeSummary s = report(c, std::nullopt, std::nullopt, std::nullopt, t0 + 30000);
  ASSERT_EQ(s.equipments.size(), 1u);
  EXPECT_EQ(s.equipments[0].run_sec, 30);
  EXPECT_EQ(s.equipments[0].current_status, "run");
  EXPECT_EQ(s.overview.running_now, 1u);
  ASSERT_EQ(s.recent_segments.size(), 1u);
  EXPECT_EQ(s.recent_segments[0].end_ms, t0 + 30000);
  EXPECT_EQ(s.recent_segments[0].duration_sec, 30);
  EXPECT_EQ(s.recent_segments[0].end_time, "2026-12-17 10:00:30");
  // Past the shift end the live part stops at the end of the shift.
  const OeeSummary late = report(c, std::nullopt, "day", std::nullopt, cst_ms(2026, 12, 17, 21, 0));
  EXPECT_EQ(late.equipments[0].run_sec, 10 * 3600);
}

TEST_F(OeeReportTest, RecentSegmentsNewestFirstAtMostEighty) {
  // Ninety segments start one second apart. The newest 80 are returned, so the first in the list
  // is number 89.
  for (int i = 0; i < 90; ++i) seed_segment("s/u1", "run", cst_ms(2026, 12, 17, 9, 0) + i * 1000, 1, "2026-12-17");
  seed_segment("s/u1", "run", cst_ms(2026, 12, 17, 9, 0), 1, "2026-12-16");
  model::OeeProjectConfig c;
  c.equipments.push_back(equipment("u1"));
  const OeeSummary s = report(c, "2026-12-17");
  ASSERT_EQ(s.recent_segments.size(), 80u);
  EXPECT_EQ(s.recent_segments[0].start_ms, cst_ms(2026, 12, 17, 9, 0) + 89 * 1000);
  EXPECT_TRUE(report(c, "2026-12-17", std::nullopt, "other").recent_segments.empty());
  EXPECT_TRUE(report(c, "2026-12-17", std::nullopt, "other").equipments.empty());
  // Seeded segments belong to the "day" shift unless told otherwise, so the night shift has none.
  EXPECT_EQ(report(c, "2026-12-17", "night").recent_segments.size(), 0u);
}

// Availability is the mean over all three, (0.5 + 1 + 0) / 3 = 0.5. Outputs are summed over a and
// b only: quality is 190 / 200 = 0.95 and achievement 200 / 400 = 0.5. If the 1000 pieces of c
// were pooled, the total and both rates would be wrong.
TEST(SummarizeReportsTest, PoolsOutputsOfCountedEquipmentOnly) {
  EquipmentOeeReport a, b, c;
  a.has_output_counter = true;
  a.actual_output = 100;
  a.good_output = 90;
  a.planned_output = 200;
  a.availability = 0.5;
  a.oee = 0.25;
  a.performance = 0.5;
  a.current_status = "run";
  b.has_output_counter = true;
  b.actual_output = 100;
  b.good_output = 100;
  b.planned_output = 200;
  b.availability = 1;
  b.oee = 1;
  b.performance = 1;
  b.current_status = "alarm";
  c.actual_output = 1000;  // no output counter: not pooled
  c.availability = 0;
  const OeeOverview o = summarize_reports({a, b, c});
  EXPECT_EQ(o.equipment_count, 3u);
  EXPECT_EQ(o.running_now, 1u);
  EXPECT_EQ(o.alarm_now, 1u);
  EXPECT_EQ(o.availability, 0.5);
  EXPECT_EQ(o.performance, 0.75);
  EXPECT_EQ(o.quality_rate, 0.95);
  EXPECT_EQ(o.achievement_rate, 0.5);
  EXPECT_EQ(o.total_output, 200);
}

}  // namespace
}  // namespace vexa::history
