/*
 * Runs window queries against real day files and checks which samples are read, when they are
 * reduced to buckets, and how the boundary point, the statistics and the lost days come out. The
 * fixture opens the store before a test writes anything; rows then go straight into the files
 * through put, so each query has to pick up what is on disk at that moment. Queries ask for tag A
 * only, which lets rows of B stand for unrelated data. The last two tests need no files and cover
 * the quality words and the JSON forms.
 */
#include <limits>

#include <gtest/gtest.h>

#include "vexa-history/src/history_series.hpp"
#include "vexa-history/src/history_store.hpp"
#include "vexa-history/tests/history_fixture.hpp"

namespace vexa::history {
namespace {

using model::Quality;
using testing::local_ms;
using testing::StoredRow;

// 10:00 local time; its local date must stay equal to kDay, the file most rows go into.
const std::int64_t kStart = local_ms(2025, 3, 7, 10);
constexpr const char* kDay = "2025-03-07";

// Each value is the row's index, so an expected value also tells which sample was picked.
std::vector<StoredRow> good_rows(std::string tag, std::int64_t from, int n, std::int64_t step = 1) {
  std::vector<StoredRow> out;
  for (int i = 0; i < n; ++i) out.push_back({tag, from + i * step, static_cast<double>(i), "good"});
  return out;
}

class Query : public testing::HistoryDir {
 protected:
  Query() : store_(open()) {}

  HistorySeries query(std::int64_t start, std::int64_t end, std::uint32_t max_points = 2000,
                      std::string_view label = "") {
    auto series = store_->query("A", label, "℃", start, end, max_points);
    EXPECT_TRUE(series) << series.error().full();
    return series.value_or(HistorySeries{});
  }

  // As a member of the derived class the store is destroyed before the base destructor removes the
  // folder.
  std::unique_ptr<HistoryStore> store_;
};

TEST_F(Query, ReversedWindowEqualsTheSwappedOne) {
  put(kDay, good_rows("A", kStart, 50, 1000));
  put("2025-03-06", {{"A", kStart - 86'400'000, 9.0, "good"}});
  // Both ends are included: seconds 5 to 40 make 36 samples, above the budget of 30, so the
  // comparison covers buckets too.
  const HistorySeries forward = query(kStart + 5000, kStart + 40'000, 30);
  EXPECT_EQ(query(kStart + 40'000, kStart + 5000, 30), forward);
  EXPECT_TRUE(forward.downsampled);
  EXPECT_EQ(forward.raw_count, 36u);
  EXPECT_EQ(forward.label, "A");  // blank label
  EXPECT_EQ(forward.unit, "℃");
}

TEST_F(Query, RawUpToTheBudgetAndBucketsBeyond) {
  put(kDay, good_rows("A", kStart, 2000));
  HistorySeries s = query(kStart, kStart + 5000);
  EXPECT_FALSE(s.downsampled);
  EXPECT_EQ(s.points.size(), 2000u);
  EXPECT_EQ(s.points[1999].value, 1999.0);
  // One sample more than the budget of 2000 is what switches to buckets.
  put(kDay, {{"A", kStart + 2000, 2000.0, "good"}});
  s = query(kStart, kStart + 5000);
  EXPECT_TRUE(s.downsampled);
  EXPECT_EQ(s.raw_count, 2001u);
  EXPECT_LE(s.points.size(), 2000u);
  // 5000 budget acts as 2000, 0 as 30.
  EXPECT_EQ(query(kStart, kStart + 5000, 5000), s);
  EXPECT_EQ(query(kStart, kStart + 5000, 0).points.size(), query(kStart, kStart + 5000, 30).points.size());
}

TEST_F(Query, OneInstantWindowIsNeverReduced) {
  std::vector<StoredRow> same;
  for (int i = 0; i < 2100; ++i) same.push_back({"A", kStart, static_cast<double>(i), "good"});
  put(kDay, same);
  // A window of zero width has no time to divide, so all 2100 samples come back despite the budget
  // of 30.
  const HistorySeries s = query(kStart, kStart, 30);
  EXPECT_FALSE(s.downsampled);
  EXPECT_EQ(s.points.size(), 2100u);
}

TEST_F(Query, BucketsTakeEndIntoTheLastAndStartSuppressesTheBoundary) {
  // Window of 30 s in 30 buckets of one second.
  const std::int64_t end = kStart + 30'000;
  // The sample 5 s before the window is the candidate for the boundary point; the one exactly at
  // start makes it unnecessary.
  put(kDay, {{"A", kStart - 5000, 99.0, "good"}, {"A", kStart, 1.0, "good"}});
  put(kDay, good_rows("A", kStart + 15'000, 29, 10));
  // A sample at end would compute to bucket 30, one past the last, so it has to be folded into
  // bucket 29. It is also the 31st sample, which takes the query over its budget.
  put(kDay, {{"A", end, 5.0, "good"}});
  HistorySeries s = query(kStart, end, 30);
  ASSERT_TRUE(s.downsampled);
  ASSERT_EQ(s.points.size(), 3u);
  EXPECT_FALSE(s.points[0].is_boundary);
  EXPECT_EQ(s.points[0].ts_ms, kStart);
  // 29 samples: the middle one is the 15th.
  EXPECT_EQ(s.points[1].ts_ms, kStart + 15'000 + 14 * 10);
  EXPECT_EQ(s.points[1].samples, 29u);
  EXPECT_EQ(s.points[1].value, 14.0);
  EXPECT_EQ(s.points[1].min, 0.0);
  EXPECT_EQ(s.points[1].max, 28.0);
  EXPECT_EQ(s.points[2].ts_ms, end);
  EXPECT_EQ(s.points[2].samples, 1u);

  // Without the sample at start the boundary point stands there.
  s = query(kStart + 1, end, 30);
  ASSERT_FALSE(s.points.empty());
  EXPECT_TRUE(s.points[0].is_boundary);
  EXPECT_EQ(s.points[0].ts_ms, kStart + 1);
  EXPECT_EQ(s.points[0].value, 1.0);
}

TEST_F(Query, EvenBucketTakesTheUpperMiddle) {
  put(kDay, good_rows("A", kStart, 40, 10));  // all in bucket 0 of 30 s / 30
  const HistorySeries s = query(kStart, kStart + 30'000, 30);
  ASSERT_EQ(s.points.size(), 1u);
  // The middle is the index n / 2 counted from zero: 20 of 40 here, and 14 of the 29 in the test
  // above.
  EXPECT_EQ(s.points[0].ts_ms, kStart + 20 * 10);
}

// A day file holding a row of a later day puts the samples of a bucket out of
// read order; the middles stay those of each bucket's samples in read order.
TEST_F(Query, BucketsOfSamplesOutOfTimeOrder) {
  // 24 hours in 30 buckets make 48 minutes each, so the samples around noon fall into the first
  // bucket and those from 11:20 into the last.
  const std::int64_t start = local_ms(2025, 3, 7, 12), end = local_ms(2025, 3, 8, 12);
  std::vector<StoredRow> first = good_rows("A", start, 20, 1000);
  first.push_back({"A", local_ms(2025, 3, 8, 11, 30), 99.0, "good"});
  put("2025-03-07", first);
  std::vector<StoredRow> second = good_rows("A", start + 60'000, 5, 1000);
  for (const StoredRow& r : good_rows("A", local_ms(2025, 3, 8, 11, 20), 20, 1000)) second.push_back(r);
  put("2025-03-08", second);
  const HistorySeries s = query(start, end, 30);
  ASSERT_TRUE(s.downsampled);
  ASSERT_EQ(s.points.size(), 2u);
  EXPECT_EQ(s.points[0].samples, 25u);
  // Bucket 0 holds 20 samples from the first file and 5 from the second; index 12 of 25 lies 12 s
  // after start.
  EXPECT_EQ(s.points[0].ts_ms, start + 12'000);
  EXPECT_EQ(s.points[1].samples, 21u);
  // The 11:30 row comes from the earlier file and is read first, so index 10 of 21 is the tenth
  // sample from 11:20, at 9 s. Sorting by time would give 10 s.
  EXPECT_EQ(s.points[1].ts_ms, local_ms(2025, 3, 8, 11, 20) + 9000);
}

TEST_F(Query, BoundaryOnlySeries) {
  put("2025-03-06", {{"A", kStart - 86'400'000, 12.345678, "good"}});
  HistorySeries s = query(kStart, kStart + 1000);
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_EQ(s.points[0].value, 12.345678);
  EXPECT_TRUE(s.points[0].is_boundary);
  EXPECT_EQ(s.points[0].samples, 1u);
  // The boundary point is not part of raw_count, yet a good one does feed the statistics, which
  // are rounded to four decimals while the point keeps its full value.
  EXPECT_EQ(s.raw_count, 0u);
  EXPECT_EQ(s.stats, (SeriesStats{12.3457, 12.3457, 12.3457, 12.3457, 1, 0, 1.0}));

  // This row is newer than the first, so it becomes the boundary. Being bad, it leaves the
  // statistics at their defaults and is not even counted as bad.
  put("2025-03-06", {{"A", kStart - 1000, std::nullopt, "bad"}});
  s = query(kStart, kStart + 1000);
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_EQ(s.points[0].value, std::nullopt);
  EXPECT_EQ(s.points[0].quality, Quality::kBad);
  EXPECT_EQ(s.stats, SeriesStats{});
}

TEST_F(Query, OnlyGoodSamplesWithValuesCount) {
  put(kDay, {{"A", kStart, 1.0, "good"},
             {"A", kStart + 1, std::nullopt, "good"},
             {"A", kStart + 2, 5.0, "uncertain"},
             {"A", kStart + 3, 2.0, "good"}});
  const HistorySeries s = query(kStart, kStart + 10);
  ASSERT_EQ(s.points.size(), 4u);
  EXPECT_EQ(s.points[1].value, std::nullopt);
  EXPECT_EQ(s.points[1].quality, Quality::kGood);
  // The stored 5.0 is withheld because its quality is not good.
  EXPECT_EQ(s.points[2].value, std::nullopt);
  EXPECT_EQ(s.points[2].quality, Quality::kUncertain);
  // The average and the latest value come from 1.0 and 2.0 alone. A good sample without a value
  // counts as bad, hence two of each and a ratio of 0.5.
  EXPECT_EQ(s.stats, (SeriesStats{1.0, 2.0, 1.5, 2.0, 2, 2, 0.5}));

  put(kDay, {{"A", kStart + 4, std::nullopt, "bad"}});
  put(kDay, {{"A", kStart + 5, 3.0, "good"}});
  EXPECT_EQ(query(kStart, kStart + 10).stats.good_ratio, 0.5);
  put(kDay,
      {{"A", kStart + 100, 1.0, "good"}, {"A", kStart + 101, std::nullopt, "bad"}, {"A", kStart + 102, 2.0, "good"}});
  const HistorySeries third = query(kStart + 100, kStart + 110);
  // Two good samples of three, rounded to four decimals.
  EXPECT_EQ(third.stats, (SeriesStats{1.0, 2.0, 1.5, 2.0, 2, 1, 0.6667}));
}

TEST_F(Query, BucketQuality) {
  // Bucket 0: one good among nine disconnected; bucket 1: no good sample.
  std::vector<StoredRow> rows;
  rows.push_back({"A", kStart, 4.0, "good"});
  // A single good sample decides the quality and the value of its bucket, even against nine
  // others.
  for (int i = 1; i < 10; ++i) rows.push_back({"A", kStart + i, std::nullopt, "device_disconnect"});
  // The expected kNotExist is neither the first word nor the most frequent quality: parse_quality
  // maps UNCERTAIN to kNotInited, which makes two of those.
  for (const char* q : {"uncertain", "not_exist", "not_inited", "UNCERTAIN"}) {
    rows.push_back({"A", kStart + 1500, std::nullopt, q});
  }
  // These rows lift the total to 34, above the budget of 30; without them the answer would be raw.
  for (int i = 0; i < 20; ++i) rows.push_back({"A", kStart + 5000 + i, 1.0, "good"});
  put(kDay, rows);
  const HistorySeries s = query(kStart, kStart + 30'000, 30);
  ASSERT_TRUE(s.downsampled);
  ASSERT_EQ(s.points.size(), 3u);
  EXPECT_EQ(s.points[0].quality, Quality::kGood);
  EXPECT_EQ(s.points[0].value, 4.0);
  EXPECT_EQ(s.points[0].samples, 10u);
  EXPECT_EQ(s.points[1].quality, Quality::kNotExist);
  EXPECT_EQ(s.points[1].value, std::nullopt);
}

TEST_F(Query, BoundaryLooksIntoTheTwoNewestFilesAtOrBeforeTheStartDay) {
  // The start day has no file; the two before it hold no sample of A.
  put("2025-03-04", {{"A", local_ms(2025, 3, 4), 4.0, "good"}});
  put("2025-03-05", {{"B", local_ms(2025, 3, 5), 5.0, "good"}});
  put("2025-03-06", {{"B", local_ms(2025, 3, 6), 6.0, "good"}});
  put("2025-03-08", {{"A", local_ms(2025, 3, 8), 8.0, "good"}});
  EXPECT_TRUE(query(kStart, kStart + 1000).points.empty());
  put("2025-03-05", {{"A", local_ms(2025, 3, 5), 5.0, "good"}});
  const HistorySeries s = query(kStart, kStart + 1000);
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_EQ(s.points[0].value, 5.0);
}

TEST_F(Query, WindowReadsItsDaysOnly) {
  for (const char* day : {"2025-03-05", "2025-03-06", "2025-03-07", "2025-03-08"}) {
    const auto date = core::CivilDate::parse(day).value();
    put(day, {{"A", local_ms(date.year, static_cast<int>(date.month), static_cast<int>(date.day)), 1.0, "good"}});
  }
  // A row outside its file's day is read only when its file is.
  put("2025-03-08", {{"A", local_ms(2025, 3, 6, 13), 2.0, "good"}});
  const HistorySeries s = query(local_ms(2025, 3, 6, 0), local_ms(2025, 3, 7, 23, 59, 59));
  EXPECT_EQ(s.raw_count, 2u);
}

TEST_F(Query, ExtremeWindowsAnswerWithoutOverflow) {
  put(kDay, good_rows("A", kStart, 2001));
  constexpr auto lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  // The width of this window does not fit into a signed 64-bit integer. A bucket spans roughly
  // 6e17 ms, so all samples land in one.
  HistorySeries s = query(lo, hi, 30);
  EXPECT_EQ(s.raw_count, 2001u);
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_EQ(s.points[0].samples, 2001u);
  s = query(hi, hi - 1);
  ASSERT_EQ(s.points.size(), 1u);  // the boundary: the last sample before the window
  EXPECT_TRUE(s.points[0].is_boundary);
  EXPECT_EQ(s.points[0].value, 2000.0);
  // For an instant this far out the time text is simply the number of milliseconds.
  EXPECT_EQ(s.points[0].time, std::to_string(hi - 1));
  // Nothing can lie before the smallest instant, so there is no boundary point either.
  s = query(lo, lo);
  EXPECT_TRUE(s.points.empty());
}

TEST_F(Query, DaysThatCannotBeReadAreNamedAndTheOthersAnswer) {
  put("2025-03-06", good_rows("A", local_ms(2025, 3, 6), 3));
  put(kDay, good_rows("A", kStart, 2));
  plant("hist-2025-03-08.sqlite", 8192);                         // no database
  plant("hist-2025-03-07.sqlite.broken-20250307-080000", 8192);  // set aside by a recording pass
  plant("hist-2025-03-01.sqlite.broken-20250301-080000", 8192);  // outside the window
  const HistorySeries s = query(local_ms(2025, 3, 6, 0), local_ms(2025, 3, 8, 23));
  EXPECT_EQ(s.raw_count, 5u);
  // The 7th is named although its current file answers with two samples, because a file set aside
  // for that day means part of it may be gone. The 8th cannot be read at all.
  EXPECT_EQ(s.lost_days, (std::vector<std::string>{"2025-03-07", "2025-03-08"}));
  const HistorySeries whole = query(local_ms(2025, 3, 6, 0), local_ms(2025, 3, 6, 23));
  EXPECT_FALSE(whole.lost_days.has_value()) << "a window without a lost day names none";
}

TEST_F(Query, MissingTableFailsTheQuery) {
  plant("hist-2025-03-07.sqlite");
  // The store is called directly because the query() helper would report the expected error as a
  // test failure. The planted file is empty, which SQLite accepts as a database without tables;
  // unlike an unreadable file, this is an error and not a lost day.
  const auto s = store_->query("A", "", "", kStart, kStart + 1, 30);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("samples"), std::string::npos) << s.error().message();
}

TEST(ParseQuality, OnlyExactWords) {
  const std::vector<std::pair<std::string, Quality>> cases = {
      {"good", Quality::kGood},
      {"uncertain", Quality::kUncertain},
      {"not_exist", Quality::kNotExist},
      {"not_format", Quality::kNotFormat},
      {"device_disconnect", Quality::kDeviceDisconnect},
      {"bad", Quality::kBad},
      {"not_inited", Quality::kNotInited},
      {"GOOD", Quality::kNotInited},
      {"good ", Quality::kNotInited},
      {"", Quality::kNotInited},
  };
  // Any other spelling, be it capitals, a trailing blank or an empty word, ends up as kNotInited.
  for (const auto& [word, quality] : cases) EXPECT_EQ(parse_quality(word), quality) << word;
}

TEST(SeriesJson, TextAndValueForms) {
  HistorySeries s;
  s.tag = "A";
  s.label = "温度";
  s.raw_count = 1;
  HistoryPoint p;
  p.ts_ms = 5;
  p.time = "t";
  p.quality = Quality::kBad;
  p.samples = 1;
  s.points = {p};
  // The vector holds a copy of p, so changing p now leaves the first point as it was.
  p.value = 1.5;
  p.min = 1.0;
  p.max = 2.0;
  p.quality = Quality::kGood;
  s.points.push_back(p);
  s.stats.good_ratio = 0.5;
  s.hi = 100.0;
  // A missing point value is written as null, whereas missing min and max are left out of the
  // point. In the statistics they are written as null.
  EXPECT_EQ(
      json::to_compact(s),
      R"({"tag":"A","label":"温度","unit":"","raw_count":1,"downsampled":false,"points":[)"
      R"({"ts_ms":5,"time":"t","value":null,"quality":"bad","samples":1,"is_boundary":false},)"
      R"({"ts_ms":5,"time":"t","value":1.5,"min":1.0,"max":2.0,"quality":"good","samples":1,"is_boundary":false}],)"
      R"("stats":{"min":null,"max":null,"avg":null,"latest":null,"good_count":0,"bad_count":0,"good_ratio":0.5},)"
      R"("hi":100.0})");
  const std::vector<HistorySeries> list = {s};
  // The value form carries the same content with its keys in alphabetical order, so the two texts
  // differ only in order.
  EXPECT_EQ(
      json::to_compact(series_to_value(list)),
      R"([{"downsampled":false,"hi":100.0,"label":"温度","points":[)"
      R"({"is_boundary":false,"quality":"bad","samples":1,"time":"t","ts_ms":5,"value":null},)"
      R"({"is_boundary":false,"max":2.0,"min":1.0,"quality":"good","samples":1,"time":"t","ts_ms":5,"value":1.5}],)"
      R"("raw_count":1,"stats":{"avg":null,"bad_count":0,"good_count":0,"good_ratio":0.5,"latest":null,)"
      R"("max":null,"min":null},"tag":"A","unit":""}])");
}

}  // namespace
}  // namespace vexa::history
