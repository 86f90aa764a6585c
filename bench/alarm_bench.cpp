// The alarm engine on a file-backed WAL database: 5,000 rules (one on every
// second of 10,000 tags, 1,000 of them active in the steady plant).
// - a steady pass: nothing changes, so the pass issues no statement;
// - a storm: 1,000 rules raise in one pass and recover in the next; its
//   anchor writes the same rows with raw SQLite on the same schema, one
//   transaction per pass (1,000 inserts, then 1,000 deletes with their
//   history inserts);
// - a history page of 500 over 1,000,000 rows, newest first and within a
//   window in the middle; the anchor steps the same statement with raw
//   SQLite, reading each column without building records.
// Prints the figures and the ratios to their anchors.

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"

#include "vexa-alarm/src/alarm_sql.hpp"
#include "vexa-alarm/src/engine.hpp"

namespace {

using namespace vexa;
namespace engine = vexa::alarm::engine;

constexpr int kTags = 10'000;
constexpr int kRules = 5'000;
constexpr int kStorm = 1'000;
constexpr int kHistoryRows = 1'000'000;
constexpr std::int64_t kT0 = 1'767'225'600'000;

std::string tag_name(int i) { return fmt::format("Line{:02}.Sensor_{:05}", i % 40, i); }

// A folder of its own under the temporary folder, removed at the end.
struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(std::string_view name)
      : path(std::filesystem::temp_directory_path() / fmt::format("vexa-alarm-bench-{}-{}", name, ::getpid())) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

struct Plant {
  std::vector<model::TagDef> tags;
  std::vector<model::AlarmRule> rules;
  model::TagValueMap values;
  engine::DeviceStatusMap statuses;

  Plant() {
    for (int i = 0; i < kTags; ++i) {
      model::TagDef t;
      t.name = tag_name(i);
      t.desc = "出口压力";
      t.unit = "kPa";
      model::TagValueEntry e;
      e.value = model::PointValue(10.0);
      e.quality = model::Quality::kGood;
      values.insert_or_assign(t.name, e);
      tags.push_back(std::move(t));
    }
    for (int i = 0; i < kRules; ++i) {
      model::AlarmRule r;
      r.id = fmt::format("alm_{:05}_hi", i);
      r.name = fmt::format("{}#泵出口压力高", i);
      r.tag = tag_name(i * 2);
      r.threshold = 80;
      r.deadband = 1;
      r.device_screen_id = fmt::format("screen-{}", i % 100);
      r.device_unit_id = fmt::format("u{}", i % 5);
      r.device_name = fmt::format("{}#泵", i);
      r.snapshot_tags = {tag_name(i * 2 + 1)};
      r.notify_after_min = 30;
      rules.push_back(std::move(r));
    }
    for (int s = 0; s < 100; ++s) {
      for (int u = 0; u < 5; ++u)
        statuses.insert_or_assign(fmt::format("screen-{}/u{}", s, u), model::DeviceStatus::kRun);
    }
  }

  // Rules [first, first + count) above (or below) their threshold.
  void set_high(int first, int count, bool high) {
    for (int i = first; i < first + count; ++i)
      values.find(rules[i].tag)->second.value = model::PointValue(high ? 90.0 : 10.0);
  }
};

engine::AlarmEngine open_engine(const std::filesystem::path& file) {
  auto store = engine::open_alarm_store(file);
  if (!store) throw std::runtime_error(store.error().full());
  auto loaded = engine::AlarmEngine::load(std::move(*store));
  if (!loaded) throw std::runtime_error(loaded.error().full());
  return std::move(*loaded);
}

void BM_SteadyPass(benchmark::State& state) {
  TempFolder dir("steady");
  Plant plant;
  engine::AlarmEngine e = open_engine(dir.path / "alarms.sqlite");
  plant.set_high(0, kStorm, true);
  std::int64_t now = kT0;
  (void)e.evaluate(plant.rules, plant.values, plant.tags, plant.statuses, now);
  for (auto _ : state) {
    now += 1000;
    auto r = e.evaluate(plant.rules, plant.values, plant.tags, plant.statuses, now);
    benchmark::DoNotOptimize(r);
  }
}

void BM_StormRaiseThenRecover(benchmark::State& state) {
  TempFolder dir("storm");
  Plant plant;
  engine::AlarmEngine e = open_engine(dir.path / "alarms.sqlite");
  std::int64_t now = kT0;
  (void)e.evaluate(plant.rules, plant.values, plant.tags, plant.statuses, now);
  for (auto _ : state) {
    plant.set_high(0, kStorm, true);
    auto raised = e.evaluate(plant.rules, plant.values, plant.tags, plant.statuses, now += 1000);
    plant.set_high(0, kStorm, false);
    auto recovered = e.evaluate(plant.rules, plant.values, plant.tags, plant.statuses, now += 1000);
    if (!raised || !recovered || e.history_count() == 0) state.SkipWithError("storm pass failed");
  }
}

// Raw SQLite on the store's schema.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    exec(engine::sql::kSchema);
    // Fails, harmlessly, on a file that has the column already.
    sqlite3_exec(db_, "ALTER TABLE alarm_active ADD COLUMN device_screen_id TEXT", nullptr, nullptr, nullptr);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  void exec(const char* text) {
    if (sqlite3_exec(db_, text, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  sqlite3_stmt* prepare(const char* text) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, text, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    return s;
  }
  std::int64_t count(const char* text) {
    sqlite3_stmt* s = prepare(text);
    const std::int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  }
  // Runs `s` with texts ?1..?n bound from `texts` and the numbers after.
  static void run(sqlite3_stmt* s, const std::vector<std::string>& texts, const std::vector<double>& numbers) {
    int i = 1;
    for (const std::string& t : texts) sqlite3_bind_text(s, i++, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
    for (double n : numbers) sqlite3_bind_double(s, i++, n);
    sqlite3_step(s);
    sqlite3_reset(s);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Binds and runs the history insert `s` for one row.
void insert_history_row(sqlite3_stmt* s, const std::string& id, const std::string& rule_id, std::int64_t recovered_ms) {
  static const std::string text = "出口压力高";
  const auto bind = [&](int i, std::string_view t) {
    sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
  };
  bind(1, id);
  bind(2, rule_id);
  for (int i : {3, 4, 5, 6, 9, 13, 14, 15, 20, 22, 23, 24}) bind(i, text);
  bind(7, "high");
  bind(8, "high");
  for (int i : {10, 11, 12, 18, 19}) sqlite3_bind_double(s, i, 81.5);
  sqlite3_bind_int64(s, 16, recovered_ms);
  sqlite3_bind_int64(s, 17, 60);
  sqlite3_bind_int64(s, 21, 0);
  bind(25, "[]");
  sqlite3_step(s);
  sqlite3_reset(s);
}

void BM_RawStormAnchor(benchmark::State& state) {
  TempFolder dir("raw-storm");
  RawDb db(dir.path / "alarms.sqlite");
  sqlite3_stmt* insert = db.prepare(engine::sql::kInsertActive);
  sqlite3_stmt* remove = db.prepare("DELETE FROM alarm_active WHERE rule_id = ?1");
  sqlite3_stmt* history = db.prepare(engine::sql::kInsertHistory);
  const std::string text = "1#泵出口压力高（触发 90kPa，限值 80kPa）";
  std::uint64_t n = 0;
  for (auto _ : state) {
    db.exec("BEGIN");
    for (int i = 0; i < kStorm; ++i) {
      const std::string rule_id = fmt::format("alm_{:05}_hi", i);
      const std::string id = fmt::format("alm-{}", n + static_cast<std::uint64_t>(i));
      RawDb::run(insert, {rule_id, id, text, text, text, text, text, "high", "high", text}, {90, 90, 80});
    }
    db.exec("COMMIT");
    db.exec("BEGIN");
    for (int i = 0; i < kStorm; ++i) {
      const std::string rule_id = fmt::format("alm_{:05}_hi", i);
      RawDb::run(remove, {rule_id}, {});
      insert_history_row(history, fmt::format("alm-{}", n + static_cast<std::uint64_t>(i)), rule_id, kT0);
    }
    db.exec("COMMIT");
    n += kStorm;
  }
  if (db.count("SELECT COUNT(*) FROM alarm_history") != static_cast<std::int64_t>(n)) {
    state.SkipWithError("the raw writes failed");
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(remove);
  sqlite3_finalize(history);
}

// The history file of the page benchmarks, filled once.
const std::filesystem::path& history_file() {
  static TempFolder dir("history");
  static const std::filesystem::path file = [] {
    const std::filesystem::path f = dir.path / "alarms.sqlite";
    RawDb db(f);
    sqlite3_stmt* s = db.prepare(engine::sql::kInsertHistory);
    db.exec("BEGIN");
    for (int i = 0; i < kHistoryRows; ++i) {
      insert_history_row(s, fmt::format("alm-{}", i), fmt::format("alm_{:05}_hi", i % kRules), kT0 + i * 1000LL);
    }
    db.exec("COMMIT");
    sqlite3_finalize(s);
    return f;
  }();
  return file;
}

using Window = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
const Window kNewest{std::nullopt, std::nullopt};
const Window kMiddle{kT0 + 400'000'000LL, kT0 + 600'000'000LL};

void history_page(benchmark::State& state, const Window& window) {
  auto store = engine::open_alarm_store(history_file());
  if (!store) return state.SkipWithError(store.error().full().c_str());
  const auto [start, end] = window;
  for (auto _ : state) {
    auto page = (*store)->query_history(start, end, 500, 0);
    if (!page || page->size() != 500) return state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
}

void raw_history_page(benchmark::State& state, const Window& window) {
  RawDb db(history_file());
  const auto [start, end] = window;
  for (auto _ : state) {
    sqlite3_stmt* s = db.prepare(engine::sql::history_page_sql(start.has_value(), end.has_value()).c_str());
    if (start) sqlite3_bind_int64(s, 1, *start);
    if (end) sqlite3_bind_int64(s, 2, *end);
    sqlite3_bind_int64(s, 3, 500);
    sqlite3_bind_int64(s, 4, 0);
    std::size_t bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0; c < 24; ++c) {
        if (sqlite3_column_type(s, c) == SQLITE_TEXT) bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, c));
        else benchmark::DoNotOptimize(sqlite3_column_double(s, c));
      }
    }
    sqlite3_finalize(s);
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_SteadyPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StormRaiseThenRecover)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawStormAnchor)->Unit(benchmark::kMillisecond);
void BM_HistoryPageNewest(benchmark::State& state) { history_page(state, kNewest); }
void BM_HistoryPageWindow(benchmark::State& state) { history_page(state, kMiddle); }
void BM_RawHistoryPageNewest(benchmark::State& state) { raw_history_page(state, kNewest); }
void BM_RawHistoryPageWindow(benchmark::State& state) { raw_history_page(state, kMiddle); }

BENCHMARK(BM_HistoryPageNewest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawHistoryPageNewest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryPageWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawHistoryPageWindow)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\nsteady pass over %d rules: %.1f us\n", kRules, r.time("BM_SteadyPass"));
    std::printf("storm of %d raises and %d recoveries: %.1f ms, raw SQLite %.1f ms, ratio %.2f\n", kStorm, kStorm,
                r.time("BM_StormRaiseThenRecover"), r.time("BM_RawStormAnchor"),
                r.ratio("BM_StormRaiseThenRecover", "BM_RawStormAnchor"));
    for (const char* which : {"Newest", "Window"}) {
      const std::string page = std::string("BM_HistoryPage") + which;
      const std::string raw = std::string("BM_RawHistoryPage") + which;
      std::printf("history page of 500 over %d rows (%s): %.2f ms, raw SQLite %.2f ms, ratio %.2f\n", kHistoryRows,
                  which, r.time(page), r.time(raw), r.ratio(page, raw));
    }
  });
}
