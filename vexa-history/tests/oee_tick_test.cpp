/*
 * Runs ticks through the store into its database and reads the segment and counter rows back. The
 * fixture's base supplies the store, tick() and the helpers that seed and read rows; the tests add
 * a config with one equipment. Ticks build on one another through the open segments and the last
 * counter readings held in memory, and a stored row may lag behind that memory until a write-back,
 * a split or a flush. Two further tests, without a database, check how tag values and device
 * statuses become an equipment status.
 */
#include <gtest/gtest.h>

#include "vexa-history/src/oee_store.hpp"
#include "vexa-history/tests/oee_fixture.hpp"

namespace vexa::history {
namespace {

using testing::cst_ms;
using testing::equipment;
using testing::values_of;

class OeeTickTest : public testing::OeeFile {
 protected:
  // The unit u1 appears in rows and status maps under the key "s/u1".
  OeeTickTest() { config_.equipments.push_back(equipment("u1")); }
  model::OeeProjectConfig config_;
};

const model::TagValueMap kRunning = values_of({{"RUN", true}});
const model::TagValueMap kStopped = values_of({{"RUN", false}});

TEST_F(OeeTickTest, FirstRowThenWriteBackOnlyAfterTenSeconds) {
  const std::int64_t t0 = cst_ms(2026, 12, 17, 10, 0);
  ASSERT_TRUE(tick(config_, kRunning, t0));
  auto rows = segments();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "run");
  EXPECT_EQ(rows[0].start_ms, t0);
  // The first tick already stores a row, with no length yet.
  EXPECT_EQ(rows[0].end_ms, t0);
  EXPECT_EQ(rows[0].duration_sec, 0);
  EXPECT_EQ(rows[0].shift_id, "day");

  // The open segment moves on in memory while its row keeps the old end.
  ASSERT_TRUE(tick(config_, kRunning, t0 + 5000));
  EXPECT_EQ(segments()[0].end_ms, t0);
  ASSERT_TRUE(tick(config_, kRunning, t0 + 9999));
  EXPECT_EQ(segments()[0].end_ms, t0);
  ASSERT_TRUE(tick(config_, kRunning, t0 + 12000));
  rows = segments();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].end_ms, t0 + 12000);
  EXPECT_EQ(rows[0].duration_sec, 12);

  // A status change writes the old row's end at once, though the last write-back was 3.5 s ago.
  // Both rows meet at the tick's time, which leaves neither gap nor overlap.
  ASSERT_TRUE(tick(config_, kStopped, t0 + 15500));
  rows = segments();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].end_ms, t0 + 15500);
  // Whole seconds, fraction dropped: 15500 ms give 15.
  EXPECT_EQ(rows[0].duration_sec, 15);
  EXPECT_EQ(rows[1].status, "stop");
  EXPECT_EQ(rows[1].start_ms, t0 + 15500);
}

TEST_F(OeeTickTest, SplitsExactlyAtTheShiftEnd) {
  ASSERT_TRUE(tick(config_, kRunning, cst_ms(2026, 12, 17, 19, 58)));
  ASSERT_TRUE(tick(config_, kRunning, cst_ms(2026, 12, 17, 20, 0, 0, 500)));
  const auto rows = segments();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].end_ms, cst_ms(2026, 12, 17, 20, 0));
  EXPECT_EQ(rows[0].shift_id, "day");
  EXPECT_EQ(rows[1].status, "run");
  EXPECT_EQ(rows[1].start_ms, cst_ms(2026, 12, 17, 20, 0));
  EXPECT_EQ(rows[1].shift_id, "night");
  EXPECT_EQ(rows[1].shift_date, "2026-12-17");
}

TEST_F(OeeTickTest, ALongGapGivesOneRowPerShift) {
  ASSERT_TRUE(tick(config_, kRunning, cst_ms(2026, 12, 17, 10, 0)));
  // Thirty hours after the first tick. The stretch is cut at the shift ends it crosses, 20:00 and
  // 08:00, and the last piece runs up to this tick.
  ASSERT_TRUE(tick(config_, kRunning, cst_ms(2026, 12, 18, 16, 0)));
  const auto rows = segments();
  ASSERT_EQ(rows.size(), 3u);
  const std::pair<std::string, std::string> shifts[] = {
      {"2026-12-17", "day"}, {"2026-12-17", "night"}, {"2026-12-18", "day"}};
  const std::int64_t ends[] = {cst_ms(2026, 12, 17, 20, 0), cst_ms(2026, 12, 18, 8, 0), cst_ms(2026, 12, 18, 16, 0)};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].status, "run");
    EXPECT_EQ((std::pair{rows[i].shift_date, rows[i].shift_id}), shifts[i]) << i;
    EXPECT_EQ(rows[i].end_ms, ends[i]) << i;
  }
}

TEST_F(OeeTickTest, AClockPutBackBooksCountersOnly) {
  const std::int64_t t0 = cst_ms(2026, 12, 17, 10, 0);
  ASSERT_TRUE(tick(config_, values_of({{"RUN", true}, {"OUT", 100.0}}), t0));
  // One minute before the end of the open segment. The change to stopped is ignored, so no row
  // gets a negative length, but the counter still books 105 - 100 = 5.
  ASSERT_TRUE(tick(config_, values_of({{"RUN", false}, {"OUT", 105.0}}), t0 - 60000));
  const auto rows = segments();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "run");
  EXPECT_EQ(rows[0].end_ms, t0);
  const auto sums = counters();
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].actual, 5);
}

TEST(OeeSignalTest, DecidesWhatCountsAsOn) {
  struct Case {
    model::PointValue value;
    model::Quality quality;
    bool on;
  };
  // Text is trimmed and must match as a whole: "Run" is on, "running" is off. A number is on when
  // it is finite and not within a tiny distance of zero, so 0.5 and -1 are on while 1e-10 and
  // infinity are off. An uncertain quality turns even a matching value off.
  const Case cases[] = {
      {std::string(" ALARM "), model::Quality::kGood, true},
      {std::string(" ALARM "), model::Quality::kUncertain, false},
      {0.5, model::Quality::kGood, true},
      {1e-10, model::Quality::kGood, false},
      {-1.0, model::Quality::kGood, true},
      {std::numeric_limits<double>::infinity(), model::Quality::kGood, false},
      {std::string("Run"), model::Quality::kGood, true},
      {std::string("running"), model::Quality::kGood, false},
      {std::string("yes"), model::Quality::kGood, false},
      {true, model::Quality::kGood, true},
      {model::PointValue::Null{}, model::Quality::kGood, false},
  };
  for (const Case& c : cases) {
    // The tag is stored as "T" and asked for as " T ": the configured name is trimmed before the
    // lookup.
    const auto values = values_of({{"T", c.value}}, c.quality);
    EXPECT_EQ(signal_is_on(std::string(" T "), values), c.on) << "case " << (&c - cases);
  }
  // No configured tag, and a tag that has no value, both read as off.
  EXPECT_FALSE(signal_is_on(std::nullopt, values_of({{"T", true}})));
  EXPECT_FALSE(signal_is_on(std::string("missing"), values_of({{"T", true}})));
}

TEST(OeeSignalTest, StatusFollowsTheFirstRuleThatApplies) {
  const model::EquipmentOeeConfig eq = equipment("u1");
  using model::DeviceStatus;
  DeviceStatusMap statuses{{"s/u1", DeviceStatus::kFault}};
  // An alarm key wins over a running signal.
  EXPECT_EQ(equipment_status(eq, "s/u1", {}, {"s/u1"}, values_of({{"RUN", true}})), "alarm");
  // A device fault counts as an alarm without any alarm key.
  EXPECT_EQ(equipment_status(eq, "s/u1", statuses, {}, {}), "alarm");
  statuses.erase("s/u1");  // a unit whose status is no device status ("closed")
  // With no alarm, no running signal and no device status, the result falls back to stop.
  EXPECT_EQ(equipment_status(eq, "s/u1", statuses, {}, {}), "stop");
  statuses["s/u1"] = DeviceStatus::kChangeover;
  EXPECT_EQ(equipment_status(eq, "s/u1", statuses, {}, {}), "changeover");
  statuses["s/u1"] = DeviceStatus::kMaint;
  EXPECT_EQ(equipment_status(eq, "s/u1", statuses, {}, {}), "maint");
  // A running signal outranks the maintenance status. Device statuses other than a fault matter
  // once the unit is not running.
  EXPECT_EQ(equipment_status(eq, "s/u1", statuses, {}, values_of({{"RUN", 1.0}})), "run");
}

TEST_F(OeeTickTest, CountsEntriesIntoAlarmPerShift) {
  const model::TagValueMap alarm = values_of({{"ALM", true}});
  std::int64_t t = cst_ms(2026, 12, 17, 18, 0);
  // The changes into alarm come at 18:01 and 18:03, which makes two; it is the change that counts,
  // not the ticks spent in alarm.
  for (const auto* v : {&kRunning, &alarm, &kRunning, &alarm}) {
    ASSERT_TRUE(tick(config_, *v, t));
    t += 60000;
  }
  // Still in alarm across the shift end: no count in the night shift.
  ASSERT_TRUE(tick(config_, alarm, cst_ms(2026, 12, 17, 20, 30)));
  const auto sums = counters();
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].shift_id, "day");
  EXPECT_EQ(sums[0].alarms, 2);
}

TEST_F(OeeTickTest, CounterIncrementsAndResets) {
  std::int64_t t = cst_ms(2026, 12, 17, 10, 0);
  // 100 is the starting point and books nothing, 105 adds 5. The negative and the text reading are
  // skipped and leave 105 as the last reading. 3 is below it, so the counter is taken to have
  // restarted and adds 3; 10 adds 7. Together 15.
  const model::PointValue readings[] = {100.0, 105.0, -5.0, std::string("x"), 3.0, 10.0};
  for (const model::PointValue& r : readings) {
    ASSERT_TRUE(tick(config_, values_of({{"RUN", true}, {"OUT", r}}), t));
    t += 1000;
  }
  const auto sums = counters();
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].actual, 15);
}

TEST_F(OeeTickTest, PurgesByRetentionClampedToAWeek) {
  // Below the minimum, so seven days apply and the cutoff is 12-10. Rows dated on the cutoff
  // itself stay.
  config_.retention_days = 3;
  seed_segment("s/u1", "run", 0, 1, "2026-12-09");
  seed_segment("s/u1", "run", 0, 1, "2026-12-10");
  seed_counter("s/u1", 1, 0, "2026-12-09");
  seed_counter("s/u1", 1, 0, "2026-12-10");
  ASSERT_TRUE(tick(config_, kRunning, cst_ms(2026, 12, 17, 10, 0)));
  const auto rows = segments();
  // The seeded row of 12-10 and the one this tick opened.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].shift_date, "2026-12-10");
  const auto sums = counters();
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].shift_date, "2026-12-10");
}

TEST_F(OeeTickTest, FlushWritesLaggingRowsOnce) {
  const std::int64_t t0 = cst_ms(2026, 12, 17, 10, 0);
  ASSERT_TRUE(tick(config_, kRunning, t0));
  ASSERT_TRUE(tick(config_, kRunning, t0 + 5000));
  // A flush does not wait for the ten seconds.
  ASSERT_TRUE(store_->flush_open_segments());
  EXPECT_EQ(segments()[0].end_ms, t0 + 5000);
  EXPECT_EQ(segments()[0].duration_sec, 5);
  // Spoils the row by hand so that another write would show. Nothing lags after the first flush,
  // so the second leaves the 1 in place.
  exec("UPDATE equipment_state_segments SET end_ms = 1");
  ASSERT_TRUE(store_->flush_open_segments());
  EXPECT_EQ(segments()[0].end_ms, 1);
  // Flushing brings the row up to date but keeps the segment open.
  ASSERT_EQ(store_->open_segments().size(), 1u);
}

TEST_F(OeeTickTest, AFailedTickLeavesMemoryAndFileAgreeing) {
  config_.equipments.push_back(equipment("u2"));
  const std::int64_t t0 = cst_ms(2026, 12, 17, 10, 0);
  ASSERT_TRUE(tick(config_, values_of({{"RUN", true}, {"OUT", 100.0}}), t0));
  const auto open_before = store_->open_segments();
  const auto rows_before = segments();
  // Makes the insert for u2 fail after u1 has been handled in the same tick, so u1's new segment
  // has to be undone in the file and in memory.
  exec(
      "CREATE TRIGGER fail_u2 BEFORE INSERT ON equipment_state_segments WHEN NEW.equipment_id = 's/u2' "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  EXPECT_FALSE(tick(config_, values_of({{"RUN", false}, {"OUT", 110.0}}), t0 + 1000));
  // The order of open_segments() is not under test, so both lists are sorted by equipment before
  // they are compared.
  auto sorted = [](std::vector<OpenSegment> v) {
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.equipment_id < b.equipment_id; });
    return v;
  };
  EXPECT_EQ(sorted(store_->open_segments()), sorted(open_before));
  EXPECT_EQ(segments().size(), rows_before.size());
  EXPECT_TRUE(counters().empty());

  exec("DROP TRIGGER fail_u2");
  ASSERT_TRUE(tick(config_, values_of({{"RUN", false}, {"OUT", 115.0}}), t0 + 2000));
  const auto rows = segments();
  // Two closed run rows and two new stop rows; the failed tick left none behind.
  ASSERT_EQ(rows.size(), 4u);
  for (int i : {0, 1}) {
    // The end is the time of the tick that succeeded, not t0 + 1000 of the failed one.
    EXPECT_EQ(rows[i].status, "run");
    EXPECT_EQ(rows[i].end_ms, t0 + 2000) << i;
  }
  // The row ids held in memory must belong to rows of the successful tick, or later write-backs
  // would miss or change the wrong row.
  for (const OpenSegment& seg : store_->open_segments()) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == seg.row_id; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->equipment_id, seg.equipment_id);
    EXPECT_EQ(row->status, "stop");
  }
  // The readings of the failed tick were not kept: 100 -> 115.
  const auto sums = counters();
  ASSERT_EQ(sums.size(), 2u);
  for (const auto& c : sums) EXPECT_EQ(c.actual, 15) << c.equipment_id;
}

TEST_F(OeeTickTest, ADisabledEquipmentBooksNothingForItsAbsence) {
  const std::int64_t t0 = cst_ms(2026, 12, 17, 10, 0);
  ASSERT_TRUE(tick(config_, values_of({{"RUN", true}, {"OUT", 100.0}}), t0));
  // Seen in memory but too early for a write-back; the row is later closed at this time.
  ASSERT_TRUE(tick(config_, values_of({{"RUN", true}, {"OUT", 100.0}}), t0 + 5000));
  model::OeeProjectConfig disabled = config_;
  disabled.equipments[0].enabled = false;
  // Six ticks, at minutes 1, 11 and so on up to 51, with a counter reading that must not be
  // remembered.
  for (int minute = 1; minute <= 60; minute += 10) {
    ASSERT_TRUE(tick(disabled, values_of({{"RUN", true}, {"OUT", 150.0}}), t0 + minute * 60000));
  }
  EXPECT_TRUE(store_->open_segments().empty());
  const std::int64_t back = t0 + 3600 * 1000;
  // 200 is a new starting point: neither the 100 from before nor the 150 seen while disabled is
  // subtracted, so no output is booked.
  ASSERT_TRUE(tick(config_, values_of({{"RUN", true}, {"OUT", 200.0}}), back));
  const auto rows = segments();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].end_ms, t0 + 5000);
  EXPECT_EQ(rows[1].start_ms, back);
  EXPECT_TRUE(counters().empty());
}

TEST_F(OeeTickTest, NoEquipmentMeansNoTransactionAndNoPurge) {
  seed_segment("s/u1", "run", 0, 1, "2000-01-01");
  // The row from 2000 is far past any cutoff and still survives, because without equipment the
  // tick leaves the file alone.
  ASSERT_TRUE(tick(model::OeeProjectConfig{}, kRunning, cst_ms(2026, 12, 17, 10, 0)));
  EXPECT_EQ(segments().size(), 1u);
}

}  // namespace
}  // namespace vexa::history
