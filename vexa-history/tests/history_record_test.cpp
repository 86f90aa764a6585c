/*
 * Runs a history store through recording passes at chosen times and reads the day's SQLite file
 * back to see which samples became rows, when and in what form. Tests hand groups, values and a
 * timestamp to pass() or pass_a(), which call the store's record() and return the number of rows
 * written. The store carries what it last wrote for a tag from pass to pass, so the order and
 * spacing of passes inside a test decide its result. Rows are read, and failures provoked, through
 * the fixture's own access to the file rather than through the store.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vexa-history/src/history_store.hpp"
#include "vexa-history/tests/history_fixture.hpp"

namespace vexa::history {
namespace {

using model::PointValue;
using model::Quality;
using testing::local_ms;
using testing::StoredRow;

// 10:00 local time on the day named by kDay. The two must change together, because tests record at
// offsets from kT0 and then look for the rows in kDay's file.
const std::int64_t kT0 = local_ms(2025, 3, 7, 10);
constexpr const char* kDay = "2025-03-07";

// The name is copied from g.id because the id argument has already been moved from. Fields not set
// here keep the model's defaults, which several tests rely on.
model::HistoryGroup group(std::string id, std::vector<std::string> tags) {
  model::HistoryGroup g;
  g.id = std::move(id);
  g.name = g.id;
  g.tags = std::move(tags);
  return g;
}

// The default heartbeat of 300 s is far longer than the few seconds these tests span, so a
// repeated row cannot come from it unless a test passes a shorter one. The mode is left at the
// model's default; only the periodic test sets it.
model::HistoryGroup on_change(std::uint32_t min_interval, double deadband, std::uint32_t heartbeat = 300) {
  model::HistoryGroup g = group("g", {"A"});
  g.min_interval_sec = min_interval;
  g.deadband = deadband;
  g.heartbeat_sec = heartbeat;
  return g;
}

// Passing std::nullopt makes an entry that exists but has no value, which is a different case from
// a tag missing from the map.
model::TagValueEntry entry(std::optional<PointValue> value, Quality quality = Quality::kGood) {
  model::TagValueEntry e;
  e.value = std::move(value);
  e.quality = quality;
  return e;
}

// The base class is constructed before store_, so open() can already use the fixture's folder.
// Each test gets a new fixture object and with it a store that has no earlier samples.
class Recording : public testing::HistoryDir {
 protected:
  Recording() : store_(open()) {}

  // One pass with A (and the other given tags) at `at`; the rows written.
  std::uint64_t pass(const std::vector<model::HistoryGroup>& groups, model::TagValueMap values, std::int64_t at) {
    // A failed pass returns 0, but the expectation here has already failed the test, so a test
    // that expects 0 rows cannot pass by way of an error.
    auto written = store_->record(groups, values, at);
    EXPECT_TRUE(written) << written.error().full();
    return written.value_or(0);
  }
  std::uint64_t pass_a(const model::HistoryGroup& g, PointValue v, std::int64_t at, Quality q = Quality::kGood) {
    return pass({g}, {{"A", entry(v, q)}}, at);
  }

  // Held by pointer so that a test can drop the store and open another in the middle of its body.
  std::unique_ptr<HistoryStore> store_;
};

// Four tags give two rows. A has a good value; B has no value but a known bad quality, so it is
// stored as a null with that quality. C is not initialised and D has no entry in the map, so
// neither is written.
TEST_F(Recording, FirstPassWritesEveryInitialisedTag) {
  const model::HistoryGroup g = group("g", {"A", "B", "C", "D"});
  EXPECT_EQ(pass({g},
                 {{"A", entry(3.5)},
                  {"B", entry(std::nullopt, Quality::kDeviceDisconnect)},
                  {"C", entry(1.0, Quality::kNotInited)}},
                 kT0),
            2u);
  EXPECT_EQ(rows(kDay),
            (std::vector<StoredRow>{{"A", kT0, 3.5, "good"}, {"B", kT0, std::nullopt, "device_disconnect"}}));
  // journal mode of the file the pass made
  sqlite3* db = nullptr;
  // WAL mode is recorded in the database file itself, so a separate connection reports what the
  // store set.
  ASSERT_EQ(sqlite3_open(file(kDay).c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // The text belongs to the statement and is valid only until it is stepped or finalized, so the
  // comparison comes first.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// A good sample is stored as a number: booleans become 1 or 0, and text is trimmed, including the
// wide space U+3000, and read as a decimal. Text that is no finite decimal gives null and
// "not_format", while a missing, NaN or infinite number gives null and "bad". Underflow such as
// 1e-400 is accepted as 0, overflow such as 1e400 is not. A quality other than good drops the
// value, so 5.0 with kUncertain is stored as null.
TEST_F(Recording, StoredValueOfEachKindOfSample) {
  struct Case {
    std::optional<PointValue> value;
    Quality quality;
    std::optional<double> stored;
    const char* word;
  };
  const std::vector<Case> cases = {
      {true, Quality::kGood, 1.0, "good"},
      {false, Quality::kGood, 0.0, "good"},
      {-2.25, Quality::kGood, -2.25, "good"},
      {PointValue(std::string(" 42.5 ")), Quality::kGood, 42.5, "good"},
      {PointValue(std::string("\u3000-1e3")), Quality::kGood, -1000.0, "good"},
      {PointValue(std::string("1e-400")), Quality::kGood, 0.0, "good"},
      {PointValue(std::string("abc")), Quality::kGood, std::nullopt, "not_format"},
      {PointValue(std::string("inf")), Quality::kGood, std::nullopt, "not_format"},
      {PointValue(std::string("1e400")), Quality::kGood, std::nullopt, "not_format"},
      {PointValue(std::string("0x10")), Quality::kGood, std::nullopt, "not_format"},
      {PointValue(std::string(".")), Quality::kGood, std::nullopt, "not_format"},
      {PointValue(), Quality::kGood, std::nullopt, "bad"},
      {std::nullopt, Quality::kGood, std::nullopt, "bad"},
      {std::numeric_limits<double>::quiet_NaN(), Quality::kGood, std::nullopt, "bad"},
      {std::numeric_limits<double>::infinity(), Quality::kGood, std::nullopt, "bad"},
      {5.0, Quality::kUncertain, std::nullopt, "uncertain"},
  };
  model::HistoryGroup g = group("g", {});
  model::TagValueMap values;
  std::vector<StoredRow> expected;
  // One tag per case, T0 to T15, all written in a single pass. The expected rows follow the order
  // of the group's tag list, with T2 ahead of T10, not the text order of the names.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string tag = "T" + std::to_string(i);
    g.tags.push_back(tag);
    values[tag] = entry(cases[i].value, cases[i].quality);
    expected.push_back(StoredRow{tag, kT0, cases[i].stored, cases[i].word});
  }
  EXPECT_EQ(pass({g}, values, kT0), cases.size());
  EXPECT_EQ(rows(kDay), expected);
}

TEST_F(Recording, PeriodicIntervalZeroActsAsOneSecond) {
  model::HistoryGroup g = group("g", {"A"});
  g.mode = model::HistoryMode::kPeriodic;
  g.interval_sec = 0;
  // With a one second interval the passes at 0, 1000 and 2000 ms write; those at 500, 999 and 1500
  // ms come less than a second after the last row.
  for (const std::int64_t dt : {0, 500, 999, 1000, 1500, 2000}) pass_a(g, 1.0, kT0 + dt);
  EXPECT_EQ(rows(kDay).size(), 3u);
}

TEST_F(Recording, HeartbeatBelowFiveActsAsFive) {
  // The value stays at 1.0 and the deadband is 1000, so only the heartbeat can cause the second
  // row. The 2 s asked for is raised to 5 s: 4999 ms is too early and 5000 ms is enough.
  const model::HistoryGroup g = on_change(0, 1000, 2);
  EXPECT_EQ(pass_a(g, 1.0, kT0), 1u);
  EXPECT_EQ(pass_a(g, 1.0, kT0 + 4999), 0u);
  EXPECT_EQ(pass_a(g, 1.0, kT0 + 5000), 1u);
}

// Each case writes 10.0 and then one more sample, with a minimum interval of 5 s and a deadband of
// 0.5. After 2 s even a change of 2 is held back. After 6 s a change of 0.4 is too small, while
// exactly 0.5 up or down is written, so the limit is inclusive.
TEST_F(Recording, MinIntervalAndDeadband) {
  struct Case {
    std::int64_t after_ms;
    double value;
    bool written;
  };
  const std::vector<Case> cases = {
      {2000, 12.0, false}, {6000, 12.0, true}, {6000, 10.4, false}, {6000, 10.5, true}, {6000, 9.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::HistoryDir::fmt_double(c.value) + " after " + std::to_string(c.after_ms));
    // The store goes before its folder is deleted and a new one is opened, so no case meets the
    // last sample or the rows of the case before it.
    store_ = nullptr;
    std::filesystem::remove_all(dir_);
    store_ = open();
    const model::HistoryGroup g = on_change(5, 0.5);
    ASSERT_EQ(pass_a(g, 10.0, kT0), 1u);
    EXPECT_EQ(pass_a(g, c.value, kT0 + c.after_ms), c.written ? 1u : 0u);
  }
}

TEST_F(Recording, QualityChangeBypassesMinInterval) {
  // The second pass comes after 1 s, well inside the 5 s minimum interval, and is written only
  // because the quality went from good to bad.
  const model::HistoryGroup g = on_change(5, 0.5);
  pass_a(g, 10.0, kT0);
  EXPECT_EQ(pass({g}, {{"A", entry(std::nullopt, Quality::kBad)}}, kT0 + 1000), 1u);
  EXPECT_EQ(rows(kDay).back(), (StoredRow{"A", kT0 + 1000, std::nullopt, "bad"}));
}

TEST_F(Recording, ZeroDeadbandAndMinIntervalWriteEveryPass) {
  // A difference of 0 reaches a deadband of 0, so the unchanged 7.0 is written on each pass, even
  // 10 ms apart.
  const model::HistoryGroup g = on_change(0, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pass_a(g, 7.0, kT0 + i * 10), 1u);
}

// Tag names are trimmed before they are looked up and compared, so " T1 " and the two "T1" entries
// of group b are one tag and give one row. The empty name is skipped, and T2 has a value but
// belongs only to a disabled group.
TEST_F(Recording, TagOfTwoGroupsGivesOneRowAndTrimmedNames) {
  model::HistoryGroup a = on_change(0, 0);
  a.id = "a";
  a.tags = {" T1 "};
  model::HistoryGroup b = a;
  b.id = "b";
  b.tags = {"T1", "T1", ""};
  model::HistoryGroup off = a;
  off.id = "off";
  off.enabled = false;
  off.tags = {"T2"};
  EXPECT_EQ(pass({a, b, off}, {{"T1", entry(1.0)}, {"T2", entry(2.0)}}, kT0), 1u);
  EXPECT_EQ(rows(kDay), (std::vector<StoredRow>{{"T1", kT0, 1.0, "good"}}));
}

// The quality change would normally be written at once, but not at a time before the last row of
// the tag. A time equal to that of the last row is enough to write again.
TEST_F(Recording, ClockPutBackWritesNothingUntilItCatchesUp) {
  const model::HistoryGroup g = on_change(0, 0);
  pass_a(g, 1.0, kT0);
  EXPECT_EQ(pass({g}, {{"A", entry(std::nullopt, Quality::kBad)}}, kT0 - 3'600'000), 0u);
  EXPECT_EQ(pass({g}, {{"A", entry(std::nullopt, Quality::kBad)}}, kT0 - 1), 0u);
  EXPECT_EQ(pass({g}, {{"A", entry(std::nullopt, Quality::kBad)}}, kT0), 1u);
}

TEST_F(Recording, HourlyPurgeUsesTheLongestEnabledRetention) {
  const std::int64_t now = local_ms(2025, 3, 7, 12);
  plant("hist-2025-02-04.sqlite");  // 31 days back
  plant("hist-2025-02-05.sqlite");  // 30 days back
  // These groups have no tags, so the passes write no rows and only the purge inside record() has
  // an effect. The disabled group's 5000 days must not count, which leaves 30 as the longest
  // retention.
  model::HistoryGroup week = group("week", {}), month = group("month", {}), off = group("off", {});
  week.retention_days = 7;
  month.retention_days = 30;
  off.retention_days = 5000;
  off.enabled = false;
  pass({week, month, off}, {}, now);
  EXPECT_FALSE(std::filesystem::exists(file("2025-02-04")));
  EXPECT_TRUE(std::filesystem::exists(file("2025-02-05")));
  // Within the hour no purge runs, whatever the retention.
  pass({week}, {}, now + 3'599'999);
  EXPECT_TRUE(std::filesystem::exists(file("2025-02-05")));
  // Exactly one hour after the last purge the next one runs, now with 7 days as the only
  // retention, so the file kept before goes.
  pass({week}, {}, now + 3'600'000);
  EXPECT_FALSE(std::filesystem::exists(file("2025-02-05")));
}

TEST_F(Recording, FailedWriteLeavesTheSamplesDue) {
  const model::HistoryGroup g = group("g", {"A", "B"});
  EXPECT_EQ(pass({g}, {{"A", entry(1.0)}}, kT0), 1u);
  exec(kDay, "CREATE TRIGGER refuse BEFORE INSERT ON samples BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // Calls record() directly because pass() would report the failure as a test error. The trigger
  // refuses each insert, and its own text is what the error must carry.
  auto failed = store_->record(std::vector{g}, {{"A", entry(1.0)}, {"B", entry(2.0)}}, kT0 + 1000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
  exec(kDay, "DROP TRIGGER refuse;");
  // B was never committed, so it is still due; A is not due again.
  EXPECT_EQ(pass({g}, {{"A", entry(1.0)}, {"B", entry(2.0)}}, kT0 + 2000), 1u);
  EXPECT_EQ(rows(kDay), (std::vector<StoredRow>{{"A", kT0, 1.0, "good"}, {"B", kT0 + 2000, 2.0, "good"}}));
}

TEST_F(Recording, ArchivingResumesAfterTheFolderIsRemoved) {
  const model::HistoryGroup g = on_change(0, 0);
  pass_a(g, 1.0, kT0);
  // The folder vanishes under a store that is already open. The next pass has to create folder and
  // file again, so only the second sample is found afterwards.
  std::filesystem::remove_all(dir_);
  EXPECT_EQ(pass_a(g, 2.0, kT0 + 1000), 1u);
  EXPECT_EQ(rows(kDay), (std::vector<StoredRow>{{"A", kT0 + 1000, 2.0, "good"}}));
}

// The unreadable file is renamed rather than overwritten, and the pass that meets it still writes
// its row into a new file of the same day. The unchanged size of 8192 bytes shows that the old
// content was kept.
TEST_F(Recording, ADayFileThatIsNoDatabaseIsSetAsideAndTheDayGoesOn) {
  const model::HistoryGroup g = on_change(0, 0);
  plant("hist-2025-03-07.sqlite", 8192);
  EXPECT_EQ(pass_a(g, 1.0, kT0), 1u);
  EXPECT_EQ(pass_a(g, 2.0, kT0 + 1000), 1u);
  EXPECT_EQ(rows(kDay), (std::vector<StoredRow>{{"A", kT0, 1.0, "good"}, {"A", kT0 + 1000, 2.0, "good"}}));
  std::vector<std::string> aside;
  // The loop variable hides the helper function entry(), which cannot be called inside this loop.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".broken-") != std::string::npos) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].starts_with("hist-2025-03-07.sqlite.broken-"));
  EXPECT_EQ(std::filesystem::file_size(dir_ / aside[0]), 8192u) << "kept as it was";
  auto listed = list_day_files(dir_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u) << "the copy set aside is no day file";
}

TEST_F(Recording, TheStoreTellsWhenItOpensADayFileToKeep) {
  // Declared before the store because the callback holds a reference to it; locals are destroyed
  // in reverse order, so the counter outlives the store.
  int opened = 0;
  auto store = open_history_store(dir_, [&opened] { ++opened; });
  ASSERT_TRUE(store);
  const model::HistoryGroup g = on_change(0, 0);
  ASSERT_TRUE((*store)->record(std::vector{g}, {{"A", entry(1.0)}}, kT0));
  ASSERT_TRUE((*store)->record(std::vector{g}, {{"A", entry(2.0)}}, kT0 + 1000));
  EXPECT_EQ(opened, 1) << "one day, one file";
  ASSERT_TRUE((*store)->record(std::vector{g}, {{"A", entry(3.0)}}, local_ms(2025, 3, 8)));
  EXPECT_EQ(opened, 2);
}

TEST_F(Recording, NewDayOpensItsOwnFile) {
  const model::HistoryGroup g = on_change(0, 0);
  // The first two passes are one second apart but lie on either side of local midnight, so each
  // goes into the file of its own day.
  pass_a(g, 1.0, local_ms(2025, 3, 7, 23, 59, 59));
  pass_a(g, 2.0, local_ms(2025, 3, 8, 0, 0, 0));
  pass_a(g, 3.0, local_ms(2025, 3, 9, 0, 0, 0));
  EXPECT_EQ(rows("2025-03-07").size(), 1u);
  EXPECT_EQ(rows("2025-03-08").size(), 1u);
  EXPECT_EQ(rows("2025-03-09").size(), 1u);
}

}  // namespace
}  // namespace vexa::history
