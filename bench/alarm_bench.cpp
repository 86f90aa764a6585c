// The alarm engine on a file-backed WAL database, rules on every second tag
// (the other one their snapshot tag), a fifth of them active:
// - a pass with moving values at 500 and 5,000 rules: every active value
//   moves a little in every pass, as live values do, so each active alarm
//   is written; its anchor compares every rule's value with its threshold
//   and upserts the same rows with raw SQLite in one transaction (the
//   statement prepared once);
// - a storm at 5,000 rules: 1,000 rules raise in one pass and recover in
//   the next; its anchor writes the same rows (the same texts and
//   snapshots) with raw SQLite on the same schema and statements, one
//   transaction per pass (1,000 upserts, then 1,000 history inserts with
//   their deletes);
// - a history page of 500 over 1,000,000 rows, newest first and within a
//   window in the middle; the anchor steps the same statement with raw
//   SQLite, reading each column without building records.
// Every benchmark runs five times, interleaved with the others; prints the
// medians with their ranges and the ratios to the anchors.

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
#include "vexa-core/src/sqlite_db.hpp"

namespace {

using namespace vexa;
namespace engine = vexa::alarm::engine;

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

// `rules` rules over twice as many tags.
struct Plant {
  std::vector<model::TagDef> tags;
  std::vector<model::AlarmRule> rules;
  model::TagValueMap values;
  engine::DeviceStatusMap statuses;

  explicit Plant(int rule_count = kRules) {
    for (int i = 0; i < 2 * rule_count; ++i) {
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
    for (int i = 0; i < rule_count; ++i) {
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

  // Rules [first, first + count) above (or below) their threshold; `by`
  // moves the value above.
  void set_high(int first, int count, bool high, double by = 0) {
    for (int i = first; i < first + count; ++i)
      values.find(rules[i].tag)->second.value = model::PointValue(high ? 90.0 + by : 10.0);
  }
};

engine::AlarmEngine open_engine(const std::filesystem::path& file) {
  auto store = engine::open_alarm_store(file);
  if (!store) throw std::runtime_error(store.error().full());
  auto loaded = engine::AlarmEngine::load(std::move(*store));
  if (!loaded) throw std::runtime_error(loaded.error().full());
  return std::move(*loaded);
}

// A pass over `rules` rules whose active fifth moves by 0.01 every pass; the
// tag index is made once, as the runtime keeps it per project snapshot.
void moving_pass(benchmark::State& state, int rules) {
  TempFolder dir(fmt::format("moving-{}", rules));
  Plant plant(rules);
  const engine::TagIndex index(plant.tags);
  engine::AlarmEngine e = open_engine(dir.path / "alarms.sqlite");
  const int active = rules / 5;
  plant.set_high(0, active, true);
  std::int64_t now = kT0;
  (void)e.evaluate(plant.rules, plant.values, index, plant.statuses, now);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    plant.set_high(0, active, true, (++n % 2) * 0.01);
    state.ResumeTiming();
    auto r = e.evaluate(plant.rules, plant.values, index, plant.statuses, now += 1000);
    if (!r || e.history_count() != 0) state.SkipWithError("moving pass failed");
  }
  if (e.store().load_active()->alarms.size() != static_cast<std::size_t>(active)) {
    state.SkipWithError("the active alarms were not stored");
  }
}
void BM_MovingPass500(benchmark::State& state) { moving_pass(state, 500); }
void BM_MovingPass5000(benchmark::State& state) { moving_pass(state, 5000); }

void BM_StormRaiseThenRecover(benchmark::State& state) {
  TempFolder dir("storm");
  Plant plant;
  const engine::TagIndex index(plant.tags);
  engine::AlarmEngine e = open_engine(dir.path / "alarms.sqlite");
  std::int64_t now = kT0;
  (void)e.evaluate(plant.rules, plant.values, index, plant.statuses, now);
  for (auto _ : state) {
    plant.set_high(0, kStorm, true);
    auto raised = e.evaluate(plant.rules, plant.values, index, plant.statuses, now += 1000);
    plant.set_high(0, kStorm, false);
    auto recovered = e.evaluate(plant.rules, plant.values, index, plant.statuses, now += 1000);
    if (!raised || !recovered || e.history_count() == 0) state.SkipWithError("storm pass failed");
  }
}

// Raw SQLite on the store's schema.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    exec(core::kStorePragmas);  // the store's journal mode and syncing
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

// The rows the engine writes for rule i, with the same texts (name,
// message, snapshot of the rule's two tags), made beforehand, and their
// binds for raw SQLite.
struct RawRow {
  std::string rule_id, id, name, tag, unit_id, device, message, screen;
  double threshold = 80;
};

const std::string kRawSnapshot = R"([{"tag":"Line00.Sensor_00000","label":"出口压力","value":90.0,"unit":"kPa",)"
                                 R"("quality":"good"},{"tag":"Line01.Sensor_00001","label":"出口压力","value":10.0,)"
                                 R"("unit":"kPa","quality":"good"}])";
const std::string kRawTime = "2026-01-01 08:00:00";

std::vector<RawRow> raw_rows(int rules) {
  std::vector<RawRow> rows;
  for (int i = 0; i < rules; ++i) {
    const std::string name = fmt::format("{}#泵出口压力高", i);
    rows.push_back(RawRow{fmt::format("alm_{:05}_hi", i), fmt::format("alm-{}-1-{}", kT0, i), name, tag_name(i * 2),
                          fmt::format("u{}", i % 5), fmt::format("{}#泵", i), name + "（触发 90kPa，限值 80kPa）",
                          fmt::format("screen-{}", i % 100)});
  }
  return rows;
}

void bind_text(sqlite3_stmt* s, int column, std::string_view text) {
  sqlite3_bind_text(s, column, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Binds and steps the active-row statement `s` (insert or upsert).
bool write_active_row(sqlite3_stmt* s, const RawRow& row, double value) {
  int c = 0;
  for (std::string_view t :
       {std::string_view(row.rule_id), std::string_view(row.id), std::string_view(row.name), std::string_view(row.tag),
        std::string_view(row.unit_id), std::string_view(row.device), std::string_view(""), std::string_view("medium"),
        std::string_view("high"), std::string_view(row.message)}) {
    bind_text(s, ++c, t);
  }
  sqlite3_bind_double(s, 11, 90);
  sqlite3_bind_double(s, 12, value);
  sqlite3_bind_double(s, 13, row.threshold);
  bind_text(s, 14, "kPa");
  bind_text(s, 15, kRawTime);
  sqlite3_bind_int64(s, 16, kT0);
  sqlite3_bind_int64(s, 17, 0);
  for (int col = 18; col <= 20; ++col) bind_text(s, col, "");
  bind_text(s, 21, kRawSnapshot);
  sqlite3_bind_int64(s, 22, 0);
  bind_text(s, 23, "");
  bind_text(s, 24, row.screen);
  const bool done = sqlite3_step(s) == SQLITE_DONE;
  sqlite3_reset(s);
  return done;
}

// Binds and steps the history insert `s` for the recovery of `row`.
bool write_history_row(sqlite3_stmt* s, const RawRow& row, std::int64_t recovered_ms) {
  int c = 0;
  for (std::string_view t : {std::string_view(row.id), std::string_view(row.rule_id), std::string_view(row.name),
                             std::string_view(row.tag), std::string_view(row.device), std::string_view(""),
                             std::string_view("medium"), std::string_view("high"), std::string_view(row.message)}) {
    bind_text(s, ++c, t);
  }
  sqlite3_bind_double(s, 10, 90);
  sqlite3_bind_double(s, 11, 10);
  sqlite3_bind_double(s, 12, row.threshold);
  bind_text(s, 13, "kPa");
  bind_text(s, 14, kRawTime);
  bind_text(s, 15, kRawTime);
  sqlite3_bind_int64(s, 16, recovered_ms);
  sqlite3_bind_int64(s, 17, 1);
  sqlite3_bind_double(s, 18, 0.02);
  sqlite3_bind_double(s, 19, 0.0);
  bind_text(s, 20, "normal");
  sqlite3_bind_int64(s, 21, 0);
  for (int col = 22; col <= 24; ++col) bind_text(s, col, "");
  bind_text(s, 25, kRawSnapshot);
  const bool done = sqlite3_step(s) == SQLITE_DONE;
  sqlite3_reset(s);
  return done;
}

const std::string kRawUpsert = std::string(engine::sql::kInsertActive) + engine::sql::kActiveConflict;

// The anchor of a moving pass: each rule's value compared with its
// threshold, and the active fifth upserted with raw SQLite in one
// transaction, the statement prepared once and every row's texts made
// beforehand.
void raw_moving_pass(benchmark::State& state, int rules) {
  TempFolder dir(fmt::format("raw-moving-{}", rules));
  RawDb db(dir.path / "alarms.sqlite");
  sqlite3_stmt* upsert = db.prepare(kRawUpsert.c_str());
  const std::vector<RawRow> rows = raw_rows(rules);
  std::vector<double> values(rows.size(), 10.0);
  const auto active = static_cast<std::size_t>(rules / 5);
  db.exec("BEGIN");
  for (std::size_t i = 0; i < active; ++i) write_active_row(upsert, rows[i], 90);
  db.exec("COMMIT");
  int n = 0;
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    const double moved = 90.0 + (++n % 2) * 0.01;
    for (std::size_t i = 0; i < active; ++i) values[i] = moved;
    state.ResumeTiming();
    db.exec("BEGIN");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (values[i] > rows[i].threshold - 1) ok &= write_active_row(upsert, rows[i], values[i]);
    }
    db.exec("COMMIT");
  }
  if (!ok) state.SkipWithError("the raw upsert failed");
  sqlite3_finalize(upsert);
}
void BM_RawMovingAnchor500(benchmark::State& state) { raw_moving_pass(state, 500); }
void BM_RawMovingAnchor5000(benchmark::State& state) { raw_moving_pass(state, 5000); }

// The anchor of the storm: the same rows with raw SQLite, one transaction
// per pass: 1,000 upserts, then 1,000 history inserts with their deletes.
void BM_RawStormAnchor(benchmark::State& state) {
  TempFolder dir("raw-storm");
  RawDb db(dir.path / "alarms.sqlite");
  sqlite3_stmt* upsert = db.prepare(kRawUpsert.c_str());
  sqlite3_stmt* remove = db.prepare("DELETE FROM alarm_active WHERE rule_id = ?1");
  sqlite3_stmt* history = db.prepare(engine::sql::kInsertHistory);
  std::vector<RawRow> rows = raw_rows(kStorm);
  std::uint64_t n = 0;
  bool ok = true;
  for (auto _ : state) {
    db.exec("BEGIN");
    for (RawRow& row : rows) {
      row.id = fmt::format("alm-{}-1-{}", kT0, n++);
      ok &= write_active_row(upsert, row, 90);
    }
    db.exec("COMMIT");
    db.exec("BEGIN");
    for (const RawRow& row : rows) {
      ok &= write_history_row(history, row, kT0);
      bind_text(remove, 1, row.rule_id);
      ok &= sqlite3_step(remove) == SQLITE_DONE;
      sqlite3_reset(remove);
    }
    db.exec("COMMIT");
  }
  if (!ok || db.count("SELECT COUNT(*) FROM alarm_history") != static_cast<std::int64_t>(n)) {
    state.SkipWithError("the raw writes failed");
  }
  sqlite3_finalize(upsert);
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

void BM_HistoryPageNewest(benchmark::State& state) { history_page(state, kNewest); }
void BM_HistoryPageWindow(benchmark::State& state) { history_page(state, kMiddle); }
void BM_RawHistoryPageNewest(benchmark::State& state) { raw_history_page(state, kNewest); }
void BM_RawHistoryPageWindow(benchmark::State& state) { raw_history_page(state, kMiddle); }

void timed_ms(benchmark::internal::Benchmark* b) { b->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond); }
BENCHMARK(BM_MovingPass500)->Apply(timed_ms);
BENCHMARK(BM_RawMovingAnchor500)->Apply(timed_ms);
BENCHMARK(BM_MovingPass5000)->Apply(timed_ms);
BENCHMARK(BM_RawMovingAnchor5000)->Apply(timed_ms);
BENCHMARK(BM_StormRaiseThenRecover)->Apply(timed_ms);
BENCHMARK(BM_RawStormAnchor)->Apply(timed_ms);
BENCHMARK(BM_HistoryPageNewest)->Apply(timed_ms);
BENCHMARK(BM_RawHistoryPageNewest)->Apply(timed_ms);
BENCHMARK(BM_HistoryPageWindow)->Apply(timed_ms);
BENCHMARK(BM_RawHistoryPageWindow)->Apply(timed_ms);

// "<what>: <median> ms (<min>-<max>), <anchor> <median> ms (<min>-<max>),
// ratio <r> (goal <goal>)".
void beside(const vexa::bench::FigureReporter& r, const std::string& what, const std::string& value,
            const char* anchor_what, const std::string& anchor, const char* goal) {
  std::printf("%s: %.3f ms (%.3f-%.3f), %s %.3f ms (%.3f-%.3f), ratio %.2f (goal %s)\n", what.c_str(), r.time(value),
              r.aggregate(value, "min"), r.aggregate(value, "max"), anchor_what, r.time(anchor),
              r.aggregate(anchor, "min"), r.aggregate(anchor, "max"), r.ratio(value, anchor), goal);
}

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\n");
    for (const int rules : {500, 5000}) {
      beside(r, fmt::format("pass over {} rules, {} active values moving", rules, rules / 5),
             fmt::format("BM_MovingPass{}", rules), "comparisons plus one batched raw upsert",
             fmt::format("BM_RawMovingAnchor{}", rules), "<= 3");
    }
    beside(r, fmt::format("storm of {} raises and {} recoveries", kStorm, kStorm), "BM_StormRaiseThenRecover",
           "raw SQLite, one transaction per pass", "BM_RawStormAnchor", "<= 3");
    for (const char* which : {"Newest", "Window"}) {
      beside(r, fmt::format("history page of 500 over {} rows ({})", kHistoryRows, which),
             std::string("BM_HistoryPage") + which, "raw SQLite", std::string("BM_RawHistoryPage") + which, "none");
    }
  });
}
