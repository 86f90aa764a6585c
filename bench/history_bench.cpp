// The history archive on day files in a temporary folder.
// - record: 10,000 tags in 3 on-change groups, 10 % of them changing by more
//   than the deadband each pass; its anchor inserts the same rows with raw
//   SQLite into a day file of the same schema (one prepared insert, one
//   transaction per pass);
// - query: one tag with 604,800 rows (a week at 1 Hz) into 600 points, and
//   20 tags over one day (86,400 rows each) into 600 points each; their
//   anchor steps a plain SELECT of the same rows, reading each column.
// Prints the figures, the peak C++ heap of the week query and of its anchor,
// and the ratios to the anchors.

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "bench/heap_count.hpp"
#include "bench/raw_day_file.hpp"
#include "vexa-history/src/history_store.hpp"
#include "vexa-history/src/history_time.hpp"

namespace {

using namespace vexa;

// Times writing to and reading from the history store, each benchmark paired with one that does
// the same work through SQLite directly. The two write benchmarks step identical Plant objects,
// each in a temporary folder of its own, and add rows as they go. The four read benchmarks share
// one Archive, built on the first call of archive() and only read afterwards. The two week
// benchmarks also leave their heap peaks in globals, which main() prints beside the times and
// ratios.
constexpr int kTags = 10'000;
constexpr int kGroups = 3;
constexpr int kChangingEvery = 10;  // one tag in ten changes each pass
constexpr std::int64_t kDayMs = 86'400'000;
constexpr int kWeekDays = 7;
constexpr int kDayTags = 20;
constexpr std::uint32_t kPoints = 600;
// 2025-03-01 00:00:00 local.
const std::int64_t kWeekStart = [] {
  const std::int64_t guess = 1'740'787'200'000;  // UTC midnight
  // Starting a day early puts t before local midnight in every time zone; the loop then walks
  // forward second by second. At UTC+8 it stops 8 hours before the guess, after 57,600 steps.
  // Adding multiples of kDayMs to the result meets local midnights only while no clock change
  // falls within the week.
  std::int64_t t = guess - kDayMs;
  while (history::local_day(t) < core::CivilDate{2025, 3, 1}) t += 1000;
  return t;
}();

using vexa::bench::kRawDayInsert;
using vexa::bench::open_raw_day_file;
// Both time bounds are inclusive, so callers pass the last millisecond of a range, not the start
// of the next day.
constexpr const char* kSelect =
    "SELECT ts_ms, value, quality FROM samples WHERE tag = ?1 AND ts_ms >= ?2 AND ts_ms <= ?3 ORDER BY ts_ms ASC";

std::string tag_name(int i) { return fmt::format("Line{:02}.Sensor_{:05}", i % 40, i); }

// Owns a folder that exists as long as the object. Declare it before a store that works in it, so
// that the store is destroyed first and the folder is removed after.
struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(std::string_view name)
      : path(std::filesystem::temp_directory_path() / fmt::format("vexa-history-bench-{}-{}", name, ::getpid())) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

// The plant of the recording pass: the groups, the values, and one step.
struct Plant {
  std::vector<model::HistoryGroup> groups;
  model::TagValueMap values;
  std::vector<std::string> names;
  int pass = 0;

  Plant() {
    groups.resize(kGroups);
    for (int g = 0; g < kGroups; ++g) {
      groups[g].id = fmt::format("grp_{}", g);
      groups[g].name = groups[g].id;
      // Half of the 1.0 that step() adds, so each moved tag passes the deadband while the others
      // stay exactly equal.
      groups[g].deadband = 0.5;
      groups[g].min_interval_sec = 0;
      // One day in seconds; with passes one second apart, 86,400 of them go by before this
      // interval is over.
      groups[g].heartbeat_sec = 86'400;
    }
    for (int i = 0; i < kTags; ++i) {
      names.push_back(tag_name(i));
      // Deals the tags out in turn: group 0 gets 3,334 of the 10,000, groups 1 and 2 get 3,333
      // each.
      groups[i % kGroups].tags.push_back(names.back());
      model::TagValueEntry e;
      e.name = names.back();
      e.value = model::PointValue(static_cast<double>(i));
      e.quality = model::Quality::kGood;
      values.emplace(names.back(), e);
    }
  }

  // Moves one tag in ten by 1.0, a different tenth each pass; the indexes.
  std::vector<int> step() {
    std::vector<int> changed;
    ++pass;
    // Pass 1 moves tags 1, 11, ... 9991, and pass 10 starts at 0 again: 1,000 tags each time, and
    // the same tag only every tenth pass.
    for (int i = pass % kChangingEvery; i < kTags; i += kChangingEvery) {
      // Changes the entry inside the map. The constructor gave each tag a double, which std::get
      // below relies on, as it throws for another type.
      auto& v = values.find(names[i])->second.value->v;
      v = std::get<double>(v) + 1.0;
      changed.push_back(i);
    }
    return changed;
  }
};

// The store and the plant live through the whole loop, so each timed pass compares with what
// earlier passes recorded. The untimed first pass takes the cost of writing all 10,000 tags and is
// left out of the row count.
void BM_Record(benchmark::State& state) {
  TempFolder folder("record");
  auto store = history::open_history_store(folder.path).value();
  Plant plant;
  std::int64_t now = kWeekStart + 3'600'000;
  (void)store->record(plant.groups, plant.values, now);  // the first pass writes every tag
  std::uint64_t rows = 0;
  for (auto _ : state) {
    // Moving the values is the plant's work, not the store's, so it stays outside the measured
    // time; the new timestamp keeps passes one second apart.
    state.PauseTiming();
    plant.step();
    now += 1000;
    state.ResumeTiming();
    auto written = store->record(plant.groups, plant.values, now);
    if (!written) state.SkipWithError(written.error().full().c_str());
    // SkipWithError does not leave the loop body, so a failed pass still arrives here and counts
    // as zero rows.
    rows += written.value_or(0);
  }
  state.counters["rows_per_pass"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.SetLabel(fmt::format("{} tags", kTags));
}

void BM_RawInsertAnchor(benchmark::State& state) {
  TempFolder folder("raw");
  sqlite3* db = open_raw_day_file(history::day_file_path(folder.path, history::local_day(kWeekStart)));
  sqlite3_stmt* insert = nullptr;
  // Prepared once for all passes; the persistent flag tells SQLite that the statement will be kept
  // and reused for long.
  sqlite3_prepare_v3(db, kRawDayInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
  Plant plant;
  std::int64_t now = kWeekStart + 3'600'000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<int> changed = plant.step();
    now += 1000;
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    for (int i : changed) {
      const std::string& name = plant.names[i];
      // SQLITE_STATIC makes SQLite keep the pointer without copying; the name lives in
      // plant.names, which outlasts the step.
      sqlite3_bind_text(insert, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 2, now);
      sqlite3_bind_double(insert, 3, std::get<double>(plant.values.find(name)->second.value->v));
      sqlite3_bind_text(insert, 4, "good", 4, SQLITE_STATIC);
      sqlite3_step(insert);
      // A stepped statement must be reset before new values can be bound for the next row.
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.counters["rows_per_pass"] = kTags / kChangingEvery;
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

// A week of day files: T00 at 1 Hz all week, T01..T19 at 1 Hz on its last day.
struct Archive {
  TempFolder folder{"query"};
  std::int64_t last_day_start = kWeekStart + (kWeekDays - 1) * kDayMs;

  Archive() {
    for (int d = 0; d < kWeekDays; ++d) {
      const std::int64_t day_start = kWeekStart + d * kDayMs;
      sqlite3* db = open_raw_day_file(history::day_file_path(folder.path, history::local_day(day_start)));
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(db, kRawDayInsert, -1, &insert, nullptr);
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      // Only the last day holds all 20 tags. That makes 6 + 20 = 26 tag-days of 86,400 rows, 7 of
      // them for T00, the 604,800 rows of the week query.
      const int tags = d == kWeekDays - 1 ? kDayTags : 1;
      for (int t = 0; t < tags; ++t) vexa::bench::insert_raw_day(insert, fmt::format("T{:02}", t), day_start);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      // Finalized before the close, because sqlite3_close refuses a connection that still has open
      // statements.
      sqlite3_finalize(insert);
      sqlite3_close(db);
    }
  }
};

// Each caller asks for the archive before its timed loop, so building it never counts as query
// time.
Archive& archive() {
  static Archive a;
  return a;
}

// Kept outside the benchmarks because the library may call each function several times; the
// maximum over all calls survives until main() prints it.
std::int64_t g_query_peak = 0, g_select_peak = 0;

void BM_QueryWeek(benchmark::State& state) {
  auto& a = archive();
  auto store = history::open_history_store(a.folder.path).value();
  // One millisecond before the eighth day, since the end is inclusive.
  const std::int64_t end = kWeekStart + kWeekDays * kDayMs - 1;
  std::size_t points = 0;
  for (auto _ : state) {
    // Restarts the peak at the bytes now in use, so that peak minus base is what this query alone
    // added. SQLite's own memory is not in it, as SQLite allocates with malloc by default and not
    // through operator new.
    vexa::bench::heap_peak.store(vexa::bench::heap_live.load());
    const std::int64_t base = vexa::bench::heap_live.load();
    auto series = store->query("T00", "", "", kWeekStart, end, kPoints);
    g_query_peak = std::max(g_query_peak, vexa::bench::heap_peak.load() - base);
    if (!series) state.SkipWithError(series.error().full().c_str());
    points = series ? series->points.size() : 0;
    benchmark::DoNotOptimize(series);
  }
  state.counters["points"] = static_cast<double>(points);
}

// Steps the plain SELECT of one tag over the day files of [start, end].
std::uint64_t plain_select(const std::filesystem::path& dir, const char* tag, std::int64_t start, std::int64_t end) {
  std::uint64_t rows = 0;
  double sum = 0;
  const std::vector<history::DayFile> files = history::list_day_files(dir).value();
  for (const auto& f : files) {
    // Skips files outside the range without opening them: for the last day alone, one of the seven
    // files is read.
    if (f.date < history::local_day(start) || history::local_day(end) < f.date) continue;
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &st, nullptr);
    sqlite3_bind_text(st, 1, tag, -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, start);
    sqlite3_bind_int64(st, 3, end);
    while (sqlite3_step(st) == SQLITE_ROW) {
      // Reads the timestamp and counts the row in one go; the sum and DoNotOptimize likewise keep
      // the column reads from being dropped as unused.
      rows += static_cast<std::uint64_t>(sqlite3_column_int64(st, 0) > 0);
      sum += sqlite3_column_double(st, 1);
      benchmark::DoNotOptimize(sqlite3_column_text(st, 2));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  benchmark::DoNotOptimize(sum);
  return rows;
}

// Measures heap growth the same way as BM_QueryWeek, so the two peaks can be set side by side.
void BM_PlainSelectWeekAnchor(benchmark::State& state) {
  auto& a = archive();
  const std::int64_t end = kWeekStart + kWeekDays * kDayMs - 1;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    vexa::bench::heap_peak.store(vexa::bench::heap_live.load());
    const std::int64_t base = vexa::bench::heap_live.load();
    rows = plain_select(a.folder.path, "T00", kWeekStart, end);
    g_select_peak = std::max(g_select_peak, vexa::bench::heap_peak.load() - base);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// One iteration is all 20 queries one after another, 1,728,000 rows, so the time is for the whole
// set and not per tag.
void BM_Query20TagsDay(benchmark::State& state) {
  auto& a = archive();
  auto store = history::open_history_store(a.folder.path).value();
  const std::int64_t end = a.last_day_start + kDayMs - 1;
  for (auto _ : state) {
    for (int t = 0; t < kDayTags; ++t) {
      auto series = store->query(fmt::format("T{:02}", t), "", "", a.last_day_start, end, kPoints);
      if (!series) state.SkipWithError(series.error().full().c_str());
      benchmark::DoNotOptimize(series);
    }
  }
}

void BM_PlainSelect20TagsDayAnchor(benchmark::State& state) {
  auto& a = archive();
  const std::int64_t end = a.last_day_start + kDayMs - 1;
  for (auto _ : state) {
    for (int t = 0; t < kDayTags; ++t) {
      // The formatted name is a temporary that lives until this full expression ends, long enough
      // for plain_select() to bind its pointer.
      benchmark::DoNotOptimize(plain_select(a.folder.path, fmt::format("T{:02}", t).c_str(), a.last_day_start, end));
    }
  }
}

// main() looks the figures up by these function names and prints us for the first two and ms for
// the rest, so a changed name or unit must be carried over there.
BENCHMARK(BM_Record)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawInsertAnchor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryWeek)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSelectWeekAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query20TagsDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSelect20TagsDayAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\nrecord, %d tags in %d groups, %d %% changing: %.1f us a pass, raw SQLite %.1f us, ratio %.2f\n",
                kTags, kGroups, 100 / kChangingEvery, r.time("BM_Record"), r.time("BM_RawInsertAnchor"),
                r.ratio("BM_Record", "BM_RawInsertAnchor"));
    // The row count is written out as text: 7 days of 86,400 rows. It does not follow a change of
    // kWeekDays.
    std::printf("query of 604,800 rows into %u points: %.1f ms, plain SELECT %.1f ms, ratio %.2f\n", kPoints,
                r.time("BM_QueryWeek"), r.time("BM_PlainSelectWeekAnchor"),
                r.ratio("BM_QueryWeek", "BM_PlainSelectWeekAnchor"));
    // Both peaks stay 0 when a filter on the command line leaves the week benchmarks out.
    std::printf("  peak C++ heap: query %.1f KiB, plain SELECT %.1f KiB\n", static_cast<double>(g_query_peak) / 1024,
                static_cast<double>(g_select_peak) / 1024);
    std::printf("query of %d tags x one day into %u points each: %.1f ms, plain SELECT %.1f ms, ratio %.2f\n", kDayTags,
                kPoints, r.time("BM_Query20TagsDay"), r.time("BM_PlainSelect20TagsDayAnchor"),
                r.ratio("BM_Query20TagsDay", "BM_PlainSelect20TagsDayAnchor"));
  });
}
