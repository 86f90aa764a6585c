/*
 * Drives SegmentTracker through tick() and flush() against RecordingWriter, which logs its
 * successful writes as text lines and keeps the segment rows in a vector. The fixture holds the
 * config, the tracker and the writer as members, so the ticks of a test build on the state the
 * earlier ones left. The tests compare the order of the writes, the stored bounds and the
 * tracker's open segments. A last test pins the word stored for a status.
 */
#include "vexa-history/src/oee_segments.hpp"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-history/tests/oee_fixture.hpp"

// The segment tracker over a writer that keeps its rows in memory: the
// state machine without a database.
namespace vexa::history {
namespace {

using testing::cst_ms;
using testing::equipment;
using testing::values_of;

// Every write as one line, the segment rows by id, and an optional call
// number from which on every write fails.
class RecordingWriter final : public SegmentWriter {
 public:
  struct Row {
    std::string status;
    std::string shift_id;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
  };

  core::Result<std::int64_t> insert_segment(const model::EquipmentOeeConfig&, std::string_view key, OeeStatus status,
                                            std::int64_t start_ms, std::int64_t end_ms,
                                            const ShiftSlot& slot) override {
    if (failing()) return core::fail("写入失败", core::ErrorKind::kInternal);
    rows.push_back(Row{std::string(status_word(status)), slot.shift_id, start_ms, end_ms});
    log.push_back(fmt::format("insert {} {} {}", key, status_word(status), slot.shift_id));
    // Row ids are 1-based positions in `rows`: the first insert returns 1, and
    // update_segment_end() finds that row at index 0.
    return static_cast<std::int64_t>(rows.size());
  }
  core::Result<void> update_segment_end(std::int64_t row_id, std::int64_t, std::int64_t end_ms) override {
    if (failing()) return core::fail("写入失败", core::ErrorKind::kInternal);
    // at() throws for an id that insert_segment() did not hand out, 0 included, so a mixed-up id
    // fails the test instead of changing another row.
    rows.at(static_cast<std::size_t>(row_id - 1)).end_ms = end_ms;
    log.push_back(fmt::format("end {}", row_id));
    return {};
  }
  core::Result<void> add_counters(const ShiftSlot& slot, std::string_view key, double output, double reject,
                                  bool alarm) override {
    if (failing()) return core::fail("写入失败", core::ErrorKind::kInternal);
    log.push_back(fmt::format("count {} {} {} {} {}", key, slot.shift_id, output, reject, alarm));
    return {};
  }
  // Does not ask failing(), so a purge neither fails nor uses up one of the numbers that
  // `fail_from` counts.
  void purge_before(const std::string& cutoff) override { log.push_back("purge " + cutoff); }

  std::vector<Row> rows;
  std::vector<std::string> log;
  int fail_from = -1;  // none

 private:
  // The short circuit counts calls only while `fail_from` is 0 or more. Numbering starts at 0 with
  // the first write after it is set: with 1, one write succeeds and the later ones fail.
  bool failing() { return fail_from >= 0 && calls_++ >= fail_from; }
  int calls_ = 0;
};

class SegmentTrackerTest : public ::testing::Test {
 protected:
  SegmentTrackerTest() {
    // POSIX zone strings count hours west of Greenwich, so this is eight hours ahead of UTC.
    // Fixing it keeps shift boundaries independent of the machine's own zone.
    setenv("TZ", "CST-8", 1);
    tzset();
    config_.equipments.push_back(equipment("u1"));
    config_.retention_days = 7;
  }

  core::Result<void> tick(const model::TagValueMap& values, std::int64_t now_ms, const AlarmKeySet& alarms = {}) {
    return tracker_.tick(config_, {}, alarms, values, now_ms, out_);
  }

  model::OeeProjectConfig config_;
  SegmentTracker tracker_;
  RecordingWriter out_;
};

const model::TagValueMap kRunning = values_of({{"RUN", true}});
const model::TagValueMap kStopped = values_of({{"RUN", false}});

TEST_F(SegmentTrackerTest, SplitsAtTheShiftEndAndAtAStatusChange) {
  ASSERT_TRUE(tick(kRunning, cst_ms(2026, 12, 17, 19, 58)));
  // Half a second past the boundary: the day row must still end, and the night row begin, at
  // 20:00:00.000 and not at the time of the tick.
  ASSERT_TRUE(tick(kRunning, cst_ms(2026, 12, 17, 20, 0, 0, 500)));
  ASSERT_TRUE(tick(kStopped, cst_ms(2026, 12, 17, 20, 1)));
  // Seven days of retention before 12-17 give the cutoff 12-10. Three ticks on the same day purge
  // once.
  const std::vector<std::string> want = {
      "insert s/u1 run day", "purge 2026-12-10", "end 1", "insert s/u1 run night", "end 2", "insert s/u1 stop night",
  };
  EXPECT_EQ(out_.log, want);
  EXPECT_EQ(out_.rows[0].end_ms, cst_ms(2026, 12, 17, 20, 0));
  EXPECT_EQ(out_.rows[1].start_ms, cst_ms(2026, 12, 17, 20, 0));
  const OpenSegment& open = tracker_.open().at("s/u1");
  EXPECT_EQ(open.status, OeeStatus::kStop);
  EXPECT_EQ(open.status, "stop");
  EXPECT_EQ(open.row_id, 3);
}

TEST_F(SegmentTrackerTest, WritesBackAfterTenSecondsAndCountsAnAlarmOnce) {
  const std::int64_t t0 = cst_ms(2026, 12, 17, 10, 0);
  const AlarmKeySet alarm = {"s/u1"};
  // The alarm key outranks the RUN tag.
  ASSERT_TRUE(tick(kRunning, t0, alarm));
  ASSERT_TRUE(tick(kRunning, t0 + 9999, alarm));
  // The write-back limit is inclusive: 9999 ms wrote nothing, 10'000 ms does.
  ASSERT_TRUE(tick(kRunning, t0 + 10'000, alarm));
  ASSERT_TRUE(tick(kRunning, t0 + 5000, alarm));  // a clock that went back writes nothing
  const std::vector<std::string> want = {"insert s/u1 alarm day", "count s/u1 day 0 0 true", "purge 2026-12-10",
                                         "end 1"};
  EXPECT_EQ(out_.log, want);
  EXPECT_EQ(tracker_.open().at("s/u1").last_seen_ms, t0 + 10'000);
}

TEST_F(SegmentTrackerTest, AnEquipmentNoLongerTickedEndsWhereItWasLastSeen) {
  const std::int64_t t0 = cst_ms(2026, 12, 17, 10, 0);
  ASSERT_TRUE(tick(kRunning, t0));
  // Too soon for a write-back, so the stored row still ends at t0 and just the tracker knows about
  // t0 + 3000.
  ASSERT_TRUE(tick(kRunning, t0 + 3000));
  config_.equipments[0].enabled = false;
  ASSERT_TRUE(tick(kRunning, t0 + 60'000));
  EXPECT_EQ(out_.rows.at(0).end_ms, t0 + 3000);
  EXPECT_TRUE(tracker_.open().empty());
  ASSERT_TRUE(tracker_.flush(out_));  // nothing left to write
  EXPECT_EQ(out_.log.back(), "end 1");
}

TEST_F(SegmentTrackerTest, AFailedWriteStopsTheTickPartWayAndACopyPutsTheStateBack) {
  config_.equipments.push_back(equipment("u2"));
  const SegmentTracker before = tracker_;
  out_.fail_from = 1;  // u1's segment is written, u2's fails
  auto failed = tick(kRunning, cst_ms(2026, 12, 17, 10, 0));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "写入失败");
  // A failed tick does not undo itself: u1 stays open in the tracker. A caller that needs all or
  // nothing has to keep a copy from before the tick.
  EXPECT_EQ(tracker_.open().size(), 1u);
  tracker_ = before;
  EXPECT_TRUE(tracker_.open().empty());
}

TEST(OeeStatusTest, EveryStatusHasItsStoredWord) {
  const std::pair<OeeStatus, const char*> cases[] = {
      {OeeStatus::kRun, "run"},
      {OeeStatus::kStop, "stop"},
      {OeeStatus::kAlarm, "alarm"},
      {OeeStatus::kStandby, "standby"},
      {OeeStatus::kChangeover, "changeover"},
      {OeeStatus::kMaint, "maint"},
      {OeeStatus::kOffline, "offline"},
  };
  for (const auto& [status, word] : cases) EXPECT_EQ(status_word(status), word);
}

}  // namespace
}  // namespace vexa::history
