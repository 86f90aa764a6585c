// The alarm and history tools through the whole server: POST /mcp
// tools/call round trips on one keep-alive connection (load_client.hpp),
// p50/p99, each beside the runtime operation under the tool called directly
// on the same server's runtime in the same run.
// - BM_HistoryQuery: vexa_history_query of 20 tags over one day at 1 Hz
//   (86,400 rows each) into 600 points each, beside runtime::query_history
//   of the same names and window.
// - BM_AlarmsSummary: vexa_alarms_summary over 2,000 rules with 200 alarms
//   active and 500 recovered, beside the runtime's active list.
// The summary prints the ratios of the medians over the rounds.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "bench/mcp_beside.hpp"
#include "bench/raw_day_file.hpp"
#include "vexa-alarm/src/alarm_store.hpp"
#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/history_step.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-history/src/history_store.hpp"
#include "vexa-history/src/history_time.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_save.hpp"

namespace {

namespace model = vexa::model;
namespace project = vexa::project;
namespace core = vexa::core;
namespace history = vexa::history;
namespace engine = vexa::alarm::engine;
namespace runtime = vexa::collect::runtime;
using vexa::bench::calls_beside_direct;
using vexa::bench::must;
using vexa::bench::OurServer;
using vexa::bench::tool_call;

// Each benchmark writes a project folder under the temp directory, starts OurServer on it and
// passes one tools/call request plus a lambda doing the direct work to calls_beside_direct. The
// folder is complete before the server is built on it, and is removed once the loop has ended. The
// lambda runs against the same runtime that the request reaches, so both sides see the same data.
// The ratios pass through file-level variables to main, which prints them.
constexpr int kDayTags = 20;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::uint32_t kPoints = 600;
constexpr int kRules = 2000;
constexpr int kActive = 200;
constexpr int kRecovered = 500;
constexpr int kRounds = 3;

// The process id keeps the folders of two runs at the same time apart. An id can come round again,
// so the benchmarks clear the folder before writing to it.
std::filesystem::path project_dir(std::string_view name) {
  return std::filesystem::temp_directory_path() / fmt::format("vexa-mcp-data-bench-{}-{}", name, ::getpid());
}

// T00 to T19. Rows, tag definitions and queried names are all built with this function, so they
// match.
std::string day_tag(int t) { return fmt::format("T{:02}", t); }

// The first instant of yesterday, local time.
std::int64_t yesterday_start() {
  // Finds the day's start by walking forward instead of working out a time zone offset. Yesterday
  // began 24 to 48 hours ago on ordinary days, so a start three days back lies before it, and the
  // walk takes about 86,400 to 172,800 steps of one second.
  const std::int64_t now = core::unix_ms(std::chrono::system_clock::now());
  const core::CivilDate day = history::local_day(now - kDayMs);
  std::int64_t t = now - 3 * kDayMs;
  while (history::local_day(t) < day) t += 1000;
  return t;
}

// Yesterday's day file with every tag at 1 Hz, written with raw SQLite.
void write_history_day(const std::filesystem::path& dir, std::int64_t day_start) {
  const std::filesystem::path folder = history::history_folder_path(dir);
  std::filesystem::create_directories(folder);
  sqlite3* db = vexa::bench::open_raw_day_file(history::day_file_path(folder, history::local_day(day_start)));
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, vexa::bench::kRawDayInsert, -1, &insert, nullptr);
  // One transaction for all 20 × 86,400 = 1,728,000 rows; without it SQLite would commit after
  // each insert.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int t = 0; t < kDayTags; ++t) vexa::bench::insert_raw_day(insert, day_tag(t), day_start);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // The statement has to be finalized first, since sqlite3_close refuses a connection that still
  // has one open.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::vector<model::TagDef> tags;
  for (int t = 0; t < kDayTags; ++t) {
    model::TagDef def;
    def.name = day_tag(t);
    def.desc = "反应釜温度";
    def.unit = "℃";
    tags.push_back(std::move(def));
  }
  must(project::save_tags(project::ProjectStore{dir}, tags), "tags.json");
}

// AL0000 to AL1999. Rules, history records and live samples must share this spelling, or the
// samples would not meet their rules.
std::string alarm_tag(int r) { return fmt::format("AL{:04}", r); }

// 2,000 rules above 50 on tags that no channel reads; 500 recovered alarms
// in the database.
void write_alarm_project(const std::filesystem::path& dir) {
  std::vector<model::AlarmRule> rules;
  for (int r = 0; r < kRules; ++r) {
    model::AlarmRule rule;
    rule.id = fmt::format("r{:04}", r);
    rule.name = "超限";
    rule.tag = alarm_tag(r);
    rule.threshold = 50;
    // Each rule snapshots the next rule's tag; the modulo wraps the last one, so rule 1999 takes
    // AL0000.
    rule.snapshot_tags = {alarm_tag((r + 1) % kRules)};
    rules.push_back(std::move(rule));
  }
  must(project::save_alarm_rules(project::ProjectStore{dir}, rules), "alarms.json");
  // The store is local to this function, so it is gone before the benchmark builds its server on
  // the same folder.
  auto store = engine::open_alarm_store(engine::alarm_database_path(dir));
  if (!store) std::abort();
  // Recovered within the last hour: no retention purge takes them.
  const std::int64_t now = core::unix_ms(std::chrono::system_clock::now());
  for (int i = 0; i < kRecovered; ++i) {
    engine::AlarmHistoryRecord h;
    h.id = fmt::format("h{:04}", i);
    h.rule_id = fmt::format("r{:04}", i % kRules);
    h.rule_name = "超限";
    h.tag = alarm_tag(i % kRules);
    h.triggered_at = "2026-01-01 08:00:00";
    h.recovered_at = "2026-01-01 08:01:00";
    h.snapshot = {
        engine::AlarmSnapshotEntry{alarm_tag(i), "温度", model::PointValue(60.0), "℃", model::Quality::kGood}};
    // The times passed are one millisecond apart and rise with i: record 0 gets now - 500, record
    // 499 gets now - 1.
    if (!(*store)->move_to_history(h, now - kRecovered + i)) std::abort();
  }
}

// Set by the benchmarks and read by main's summary. A pair stays 0 when its benchmark does not
// run.
double g_history_ratio = 0, g_history_ratio99 = 0, g_alarm_ratio = 0, g_alarm_ratio99 = 0;

void BM_HistoryQuery(benchmark::State& state) {
  const auto dir = project_dir("history");
  std::filesystem::remove_all(dir);
  const std::int64_t start = yesterday_start();
  write_history_day(dir, start);
  // The last millisecond of the 24 hours, start + 86,399,999.
  const std::int64_t end = start + kDayMs - 1;
  std::vector<std::string> names;
  std::string listed;
  for (int t = 0; t < kDayTags; ++t) {
    names.push_back(day_tag(t));
    // The comma goes before every name but the first, giving "T00","T01" and so on, ready to stand
    // between the brackets of the JSON array.
    listed += fmt::format("{}\"{}\"", t ? "," : "", names.back());
  }
  for (auto _ : state) {
    OurServer ours(dir);
    const std::string request = tool_call(
        "vexa_history_query",
        fmt::format(R"({{"tags":[{}],"start_ms":{},"end_ms":{},"max_points":{}}})", listed, start, end, kPoints));
    auto rt = ours.app.state.runtime;
    // Aborts on a failed query or a wrong number of series, so that a quick failure is never timed
    // as a quick answer.
    auto call = [&] {
      auto series = ours.runtime.block_on(runtime::query_history(rt, names, start, end, kPoints));
      if (!series || series->size() != kDayTags) std::abort();
      benchmark::DoNotOptimize(series);
    };
    // The backslashes belong to the text searched for: the tool's JSON arrives as a string inside
    // the JSON-RPC answer, with its quotes escaped.
    calls_beside_direct(state, ours, request, R"(\"series_count\": 20)", call);
    // If the call above skipped with an error, the counter does not exist yet; operator[] then
    // creates it as 0.
    g_history_ratio = state.counters["ratio_p50"];
    g_history_ratio99 = state.counters["ratio_p99"];
  }
  std::filesystem::remove_all(dir);
}
// One iteration is enough because calls_beside_direct times its calls itself. A pass takes about
// 17 s: 2.4 s for the first load, then three rounds of up to 4.8 s.
BENCHMARK(BM_HistoryQuery)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AlarmsSummary(benchmark::State& state) {
  const auto dir = project_dir("alarms");
  std::filesystem::remove_all(dir);
  write_alarm_project(dir);
  for (auto _ : state) {
    OurServer ours(dir);
    auto rt = ours.app.state.runtime;
    // 200 rule tags above their limit; nothing else reads them.
    rt->live.update([](vexa::collect::CollectState& cs) {
      // 80 is above the rules' threshold of 50, so AL0000 to AL0199 go into alarm, while the other
      // 1,800 rules get no sample here.
      for (int r = 0; r < kActive; ++r) {
        cs.live[alarm_tag(r)] =
            vexa::collect::LiveSample{alarm_tag(r), model::PointValue(80.0), model::Quality::kGood, "", {}};
      }
    });
    const std::string request = tool_call("vexa_alarms_summary", "{}");
    auto call = [&] {
      auto active = runtime::active_alarms(*rt);
      // By the time this runs, the tool has already answered with 200 active alarms, because
      // calls_beside_direct checks its first answer before any direct call.
      if (active.size() != kActive) std::abort();
      benchmark::DoNotOptimize(active);
    };
    calls_beside_direct(state, ours, request, R"(\"active_count\": 200)", call);
    g_alarm_ratio = state.counters["ratio_p50"];
    g_alarm_ratio99 = state.counters["ratio_p99"];
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AlarmsSummary)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter&) {
    std::printf("vexa_history_query via /mcp / runtime::query_history (medians): p50 %.2f, p99 %.2f\n", g_history_ratio,
                g_history_ratio99);
    std::printf("vexa_alarms_summary via /mcp / runtime::active_alarms (medians): p50 %.2f, p99 %.2f\n", g_alarm_ratio,
                g_alarm_ratio99);
  });
}
