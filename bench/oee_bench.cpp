// The OEE store's tick and report beside raw SQLite in the same run.
//
// BM_TickSteady: one tick of 500 running equipments 1 ms after the last,
// so no row is due for write-back (rows_changed counts the rows whose end
// moved: about 0). BM_TickWriteBack: every tick 10,001 ms after the last,
// so each writes all 500 rows back; BM_RawUpdateAnchor writes the same 500
// rows with one prepared UPDATE in one transaction. BM_Report: the whole-day
// report over 180 days of segments of 100 equipments (about 180,000 rows),
// beside BM_PlainGroupAnchor, one grouped SELECT of one day's rows.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_report.hpp"
#include "vexa-history/src/oee_store.hpp"

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// names built below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace {

using namespace vexa;

constexpr int kEquipments = 500;
constexpr int kReportEquipments = 100;
constexpr int kDays = 180;
constexpr std::int64_t kStart = 1'797'480'000'000;  // 2026-12-17 10:00 at UTC+8

struct TempFile {
  TempFile() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("vexa-oee-bench-" + std::to_string(rd()));
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

model::OeeProjectConfig config_of(int n) {
  model::OeeProjectConfig c;
  for (int i = 0; i < n; ++i) {
    model::EquipmentOeeConfig eq;
    eq.screen_id = "line";
    eq.unit_id = "u" + std::to_string(i);
    eq.id = eq.screen_id + "/" + eq.unit_id;
    eq.device_name = "设备" + std::to_string(i);
    eq.run_tag = "RUN" + std::to_string(i);
    eq.output_tag = "OUT" + std::to_string(i);
    c.equipments.push_back(std::move(eq));
  }
  return c;
}

model::TagValueMap values_of(int n) {
  model::TagValueMap v;
  for (int i = 0; i < n; ++i) {
    for (const std::string& name : {"RUN" + std::to_string(i), "OUT" + std::to_string(i)}) {
      v[name] =
          model::TagValueEntry{name, model::PointValue(name[0] == 'R' ? 1.0 : 100.0), model::Quality::kGood, {}, {}};
    }
  }
  return v;
}

std::unique_ptr<history::OeeStore> open(const TempFile& t) {
  auto store = history::open_oee_store(t.dir / "oee.sqlite");
  if (!store) std::abort();
  return std::move(*store);
}

sqlite3* raw(const TempFile& t) {
  sqlite3* db = nullptr;
  sqlite3_open((t.dir / "oee.sqlite").c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  return db;
}

std::int64_t count(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  const std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}

void BM_TickSteady(benchmark::State& state) {
  TempFile t;
  auto store = open(t);
  const auto config = config_of(kEquipments);
  const auto values = values_of(kEquipments);
  std::int64_t now = kStart;
  if (!store->tick(config, {}, {}, values, now)) std::abort();
  for (auto _ : state) {
    ++now;
    if (!store->tick(config, {}, {}, values, now)) std::abort();
  }
  sqlite3* db = raw(t);
  state.counters["rows_changed"] =
      static_cast<double>(count(db, "SELECT COUNT(*) FROM equipment_state_segments WHERE end_ms <> start_ms"));
  sqlite3_close(db);
}

void BM_TickWriteBack(benchmark::State& state) {
  TempFile t;
  auto store = open(t);
  const auto config = config_of(kEquipments);
  const auto values = values_of(kEquipments);
  std::int64_t now = kStart;
  if (!store->tick(config, {}, {}, values, now)) std::abort();
  for (auto _ : state) {
    now += 10'001;
    if (!store->tick(config, {}, {}, values, now)) std::abort();
  }
}

void BM_RawUpdateAnchor(benchmark::State& state) {
  TempFile t;
  auto store = open(t);
  const auto config = config_of(kEquipments);
  if (!store->tick(config, {}, {}, values_of(kEquipments), kStart)) std::abort();
  store.reset();
  sqlite3* db = raw(t);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "UPDATE equipment_state_segments SET end_ms = ?1, duration_sec = ?2 WHERE id = ?3", -1, &st,
                     nullptr);
  std::int64_t now = kStart;
  for (auto _ : state) {
    now += 10'001;
    sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    for (int id = 1; id <= kEquipments; ++id) {
      sqlite3_bind_int64(st, 1, now);
      sqlite3_bind_int64(st, 2, (now - kStart) / 1000);
      sqlite3_bind_int64(st, 3, id);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// 180 days x 100 equipments x 10 segments a day.
struct ReportFixture {
  ReportFixture() {
    auto s = open(file);
    store = std::move(s);
    sqlite3* db = raw(file);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO equipment_state_segments (equipment_id, screen_id, unit_id, device_name, status, "
                       "start_ms, end_ms, duration_sec, shift_date, shift_id, shift_name) VALUES "
                       "(?1, 'line', ?2, 'd', ?3, ?4, ?5, 3600, ?6, ?7, ?7)",
                       -1, &st, nullptr);
    const char* statuses[] = {"run", "stop", "alarm"};
    for (int day = 0; day < kDays; ++day) {
      const std::int64_t day_start = kStart - static_cast<std::int64_t>(kDays - 1 - day) * 86'400'000;
      char date[16];
      const std::time_t secs = static_cast<std::time_t>(day_start / 1000);
      std::tm tm{};
      localtime_r(&secs, &tm);
      std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
      for (int e = 0; e < kReportEquipments; ++e) {
        const std::string unit = "u" + std::to_string(e), key = "line/" + unit;
        for (int k = 0; k < 10; ++k) {
          sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(st, 2, unit.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(st, 3, statuses[k % 3], -1, SQLITE_STATIC);
          sqlite3_bind_int64(st, 4, day_start + k * 3'600'000);
          sqlite3_bind_int64(st, 5, day_start + (k + 1) * 3'600'000);
          sqlite3_bind_text(st, 6, date, -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(st, 7, k < 5 ? "day" : "night", -1, SQLITE_STATIC);
          sqlite3_step(st);
          sqlite3_reset(st);
        }
      }
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  TempFile file;
  std::unique_ptr<history::OeeStore> store;
};

ReportFixture& report_fixture() {
  static ReportFixture f;
  return f;
}

void BM_Report(benchmark::State& state) {
  auto& f = report_fixture();
  const auto config = config_of(kReportEquipments);
  for (auto _ : state) {
    auto r = f.store->report(config, std::nullopt, std::nullopt, std::nullopt, kStart);
    if (!r || r->equipments.size() != kReportEquipments) std::abort();
    benchmark::DoNotOptimize(r);
  }
}

void BM_PlainGroupAnchor(benchmark::State& state) {
  auto& f = report_fixture();
  sqlite3* db = raw(f.file);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT equipment_id, status, SUM(duration_sec) FROM equipment_state_segments "
                     "WHERE shift_date = ?1 GROUP BY equipment_id, status",
                     -1, &st, nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, "2026-12-17", -1, SQLITE_STATIC);
    std::int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) sum += sqlite3_column_int64(st, 2);
    sqlite3_reset(st);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_TickSteady)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickWriteBack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawUpdateAnchor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Report)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainGroupAnchor)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  setenv("TZ", "CST-8", 1);
  tzset();
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\ntick of %d equipments, nothing due: %.1f us\n", kEquipments, r.time("BM_TickSteady"));
    std::printf("write-back tick of %d equipments: %.1f us, raw SQLite updates of the same rows %.1f us, ratio %.2f\n",
                kEquipments, r.time("BM_TickWriteBack"), r.time("BM_RawUpdateAnchor"),
                r.ratio("BM_TickWriteBack", "BM_RawUpdateAnchor"));
    std::printf("report over %d days x %d equipments: %.2f ms, one grouped SELECT of a day %.3f ms, ratio %.1f\n",
                kDays, kReportEquipments, r.time("BM_Report"), r.time("BM_PlainGroupAnchor"),
                r.ratio("BM_Report", "BM_PlainGroupAnchor"));
  });
}
