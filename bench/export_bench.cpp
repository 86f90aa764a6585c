// The export of a data directory with data, while the collector records
// history into the same folder, beside what it cannot beat, measured in the
// same run:
// - export: export_data_dir with data over a history folder of about 1 GiB
//   of day files (VEXA_EXPORT_BENCH_MIB sets another size) and small alarm
//   and OEE databases, while a recording pass of 1,000 changing tags runs
//   every 100 ms through a history store of its own on the same folder;
// - anchor: std::filesystem::copy_file of the same database files;
// - alone: the same recording passes for 10 s with no export running.
// Figures: the times with the export's throughput and the ratio to the
// anchor; the growth of the resident set over its size before the export
// (sampled every 100 ms); the longest recording pass during the export
// beside the longest one without it. Each benchmark runs five times by
// default, interleaved with the others; medians with the range of the runs.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/backup_project.hpp"
#include "bench/bench_report.hpp"
#include "bench/raw_day_file.hpp"
#include "bench/run_figures.hpp"
#include "vexa-history/src/history_store.hpp"
#include "vexa-server/src/backup/export.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vexa;

constexpr int kRecordedTags = 1'000;
constexpr auto kPassEvery = 100ms;
constexpr auto kAloneWindow = 10s;
constexpr std::uintmax_t kDayFileBytes = 100ull << 20;

std::uintmax_t target_bytes() {
  const char* mib = std::getenv("VEXA_EXPORT_BENCH_MIB");
  return (mib != nullptr ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
}

const fs::path& work() {
  static const fs::path dir = fs::temp_directory_path() / fmt::format("vexa-export-bench-{}", ::getpid());
  return dir;
}

// A small WAL database of `rows` rows at `path`, with raw SQLite.
void small_database(const fs::path& path, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE t (v TEXT); BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < rows; ++i) {
    const std::string sql = fmt::format("INSERT INTO t VALUES ('row {}')", i);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Fills day files of 2025-01 with a sample a second per tag until they
// hold target_bytes() together; the database files, by size.
std::vector<fs::path> fill_history(const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<fs::path> files;
  std::uintmax_t total = 0;
  for (unsigned day = 1; total < target_bytes(); ++day) {
    const fs::path file = history::day_file_path(folder, core::CivilDate{2025, 1, day});
    sqlite3* db = vexa::bench::open_raw_day_file(file);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, vexa::bench::kRawDayInsert, -1, &insert, nullptr);
    const std::int64_t day_start = 1'735'689'600'000LL + std::int64_t{day - 1} * 86'400'000;
    for (int tag = 0; fs::file_size(file) + total < target_bytes() && fs::file_size(file) < kDayFileBytes; ++tag) {
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      vexa::bench::insert_raw_day(insert, fmt::format("Line{:02}.Sensor_{:05}", tag % 40, tag), day_start);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    total += fs::file_size(file);
    files.push_back(file);
  }
  return files;
}

struct Fixture {
  fs::path data = work() / "data";
  std::vector<fs::path> databases;
  std::uintmax_t bytes = 0;

  Fixture() {
    fs::remove_all(work());
    fs::create_directories(data / "project");
    std::ofstream(data / "project" / "tags.json", std::ios::binary) << "[]\n";
    fs::create_directories(data / "data");
    small_database(data / "data" / "alarms.sqlite", 20'000);
    small_database(data / "data" / "oee.sqlite", 2'000);
    databases = {data / "data" / "alarms.sqlite", data / "data" / "oee.sqlite"};
    for (const fs::path& day : fill_history(history::history_folder_path(data))) databases.push_back(day);
    for (const fs::path& db : databases) bytes += fs::file_size(db);
  }
  ~Fixture() { fs::remove_all(work()); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The collector's history writes: a recording pass of kRecordedTags tags,
// every one changed, each kPassEvery, on a thread of its own through a
// history store over the fixture's folder; the longest pass after the first
// and the highest resident set seen while it runs.
class Recorder {
 public:
  Recorder() : thread_([this] { run(); }) {}
  ~Recorder() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double longest_pass_ms() const { return longest_ms_; }
  long peak_rss() const { return peak_rss_; }
  bool failed() const { return failed_; }

 private:
  void run() {
    auto store = history::open_history_store(history::history_folder_path(fixture().data));
    if (!store) {
      failed_ = true;
      return;
    }
    model::HistoryGroup group;
    group.id = group.name = "bench";
    group.deadband = 0;
    group.min_interval_sec = 0;
    group.retention_days = 3650;  // keeps the fixture's old days from the hourly purge
    model::TagValueMap values;
    for (int i = 0; i < kRecordedTags; ++i) {
      const std::string name = fmt::format("Live.Tag_{:04}", i);
      group.tags.push_back(name);
      model::TagValueEntry e;
      e.name = name;
      e.quality = model::Quality::kGood;
      values.emplace(name, std::move(e));
    }
    const std::vector<model::HistoryGroup> groups{group};
    auto next = std::chrono::steady_clock::now();
    for (int pass = 0; !stop_; ++pass) {
      for (auto& [name, e] : values) e.value = model::PointValue(static_cast<double>(pass));
      const auto start = std::chrono::steady_clock::now();
      const auto now_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      if (!(*store)->record(groups, values, now_ms)) failed_ = true;
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      // The first pass opens the day file and is no steady pass.
      if (pass > 0) longest_ms_ = std::max(longest_ms_.load(), ms);
      peak_rss_ = std::max(peak_rss_.load(), vexa::bench::status_bytes("VmRSS:"));
      next += kPassEvery;
      std::this_thread::sleep_until(next);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<double> longest_ms_{0};
  std::atomic<long> peak_rss_{0};
  std::thread thread_;
};

void BM_ExportWithData(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    const long before = vexa::bench::status_bytes("VmRSS:");
    Recorder recorder;
    state.ResumeTiming();
    auto package = server::backup::export_data_dir(f.data, server::backup::ExportOptions{true, false});
    state.PauseTiming();
    recorder.stop();
    if (!package) {
      state.SkipWithError(package.error().full().c_str());
      break;
    }
    if (recorder.failed()) state.SkipWithError("a recording pass failed");
    vexa::bench::runs()["export_longest_pass_ms"].push_back(recorder.longest_pass_ms());
    vexa::bench::runs()["export_rss_growth_mib"].push_back(
        static_cast<double>(std::max(recorder.peak_rss(), vexa::bench::status_bytes("VmRSS:")) - before) / 1048576.0);
    vexa::bench::runs()["package_mib"].push_back(static_cast<double>(fs::file_size(*package)) / 1048576.0);
    fs::remove(*package);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

void BM_CopyFilesAnchor(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path copies = work() / "copies";
  for (auto _ : state) {
    fs::create_directories(copies);
    for (std::size_t i = 0; i < f.databases.size(); ++i) {
      fs::copy_file(f.databases[i], copies / fmt::format("{}.sqlite", i), fs::copy_options::overwrite_existing);
    }
    state.PauseTiming();
    fs::remove_all(copies);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

void BM_RecordAlone(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    Recorder recorder;
    std::this_thread::sleep_for(kAloneWindow);
    recorder.stop();
    if (recorder.failed()) state.SkipWithError("a recording pass failed");
    vexa::bench::runs()["alone_longest_pass_ms"].push_back(recorder.longest_pass_ms());
  }
}

BENCHMARK(BM_ExportWithData)->Apply(vexa::bench::with_range)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFilesAnchor)->Apply(vexa::bench::with_range)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordAlone)->Apply(vexa::bench::with_range)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    const double mib = static_cast<double>(fixture().bytes) / 1048576.0;
    std::printf("\nmedians (ranges) of the runs, %.0f MiB of databases in %zu files:\n", mib,
                fixture().databases.size());
    vexa::bench::print_beside(r, "export with data", "BM_ExportWithData", "copy_file of the same databases",
                              "BM_CopyFilesAnchor");
    const double export_ms = r.time("BM_ExportWithData");
    const double copy_ms = r.time("BM_CopyFilesAnchor");
    std::printf("throughput: export %.0f MiB/s, copy_file %.0f MiB/s\n", export_ms > 0 ? mib * 1000 / export_ms : 0,
                copy_ms > 0 ? mib * 1000 / copy_ms : 0);
    std::printf("package size: %s MiB\n", vexa::bench::spread("package_mib").c_str());
    std::printf("resident set growth during the export: %s MiB\n",
                vexa::bench::spread("export_rss_growth_mib", "{:.1f} ({:.1f} .. {:.1f})").c_str());
    std::printf("longest recording pass: %s ms during the export, %s ms without it\n",
                vexa::bench::spread("export_longest_pass_ms", "{:.1f} ({:.1f} .. {:.1f})").c_str(),
                vexa::bench::spread("alone_longest_pass_ms", "{:.1f} ({:.1f} .. {:.1f})").c_str());
  });
}
