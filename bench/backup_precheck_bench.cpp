// The import precheck, beside the floor it cannot beat, measured in the
// same run:
// - precheck_upload of a 200 MB package (an export with 190 MB of data
//   entries, which the precheck never inflates, and a project of 50,000
//   tags and 200 screens), beside open_package of the same bytes alone;
//   both with the peak resident set of one call in a fresh process over
//   its size before the package was read (the package's bytes, which the
//   upload holds in memory, counted), printed beside the package's size:
//   it should stay near the body plus the project part;
// - the change lists of 50,000 tags (two tables that differ in 5,000 names
//   each way), beside std::set_difference of the same sorted names both
//   ways.
// Each benchmark runs five times by default, interleaved with the others;
// the figures are the medians, with the range of the five runs.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/backup_project.hpp"
#include "bench/bench_report.hpp"
#include "bench/screen_fixture.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-server/src/backup/name_changes.hpp"
#include "vexa-server/src/backup/package_read.hpp"
#include "vexa-server/src/backup/package_write.hpp"
#include "vexa-server/src/backup/precheck.hpp"

namespace {

namespace fs = std::filesystem;
namespace backup = vexa::server::backup;
namespace model = vexa::model;
using vexa::bench::read_whole;
using vexa::bench::status_bytes;

constexpr int kTags = 50'000;
constexpr int kScreens = 200;
constexpr std::size_t kDataBytes = 190u << 20;

const fs::path& work() {
  static const fs::path dir = fs::temp_directory_path() / fmt::format("vexa-precheck-bench-{}", ::getpid());
  return dir;
}

std::string tag_table(int first, int count) {
  std::vector<model::TagDef> table(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) table[static_cast<std::size_t>(i)].name = fmt::format("TAG_{:06}", first + i);
  return model::TagDef::write_pretty_list(table);
}

backup::ProjectFileSet project_files() {
  backup::ProjectFileSet files{{"tags.json", tag_table(0, kTags)}};
  for (int i = 0; i < kScreens; ++i) {
    const std::string id = fmt::format("screen-{:03}", i);
    const model::Screen s = vexa::bench::pump_screen(id, id);
    files.emplace(fmt::format("screens/{}/screen.json", s.id), model::screen_file_text(s));
  }
  return files;
}

struct Fixture {
  fs::path data = work() / "data";
  std::string package;
  std::set<std::string> before;
  std::set<std::string> after;

  Fixture() {
    fs::remove_all(work());
    fs::create_directories(data / "project");
    std::ofstream(data / "project" / "tags.json", std::ios::binary) << tag_table(kTags / 2, kTags);
    fs::create_directories(work() / "db");
    const fs::path db = work() / "db" / "history.sqlite";
    std::ofstream(db, std::ios::binary) << vexa::bench::text_of(kDataBytes, 3);
    const vexa::server::backup::PackageDataFile data_file{"data/history/history.sqlite", db};
    const fs::path path = work() / "p.vexa.zip";
    if (auto r = vexa::server::backup::write_package(path, vexa::server::backup::BackupKind::kExport, project_files(),
                                                     {}, {&data_file, 1});
        !r) {
      std::fprintf(stderr, "write_package: %s\n", r.error().full().c_str());
    }
    package = read_whole(path);
    for (int i = 0; i < kTags; ++i) before.insert(fmt::format("TAG_{:06}", i));
    for (int i = 5000; i < kTags + 5000; ++i) after.insert(fmt::format("TAG_{:06}", i));
  }
  ~Fixture() { fs::remove_all(work()); }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

std::string copy_untimed(benchmark::State& state, const std::string& bytes) {
  state.PauseTiming();
  std::string copy = bytes;
  state.ResumeTiming();
  return copy;
}

bool run_once(std::string_view which, const fs::path& data, std::string bytes) {
  if (which == "open") return vexa::server::backup::open_package(std::move(bytes)).has_value();
  vexa::server::backup::PrecheckStore store;
  auto report = vexa::server::backup::precheck_upload(data, std::move(bytes), "上传的 p.vexa.zip", false, store);
  if (!report) std::fprintf(stderr, "precheck_upload: %s\n", report.error().full().c_str());
  return report.has_value();
}

// The peak resident set of one call in a fresh process, over its size
// before the package was read, in MiB.
double peak_of(const char* which) {
  const std::string command = fmt::format("/proc/{}/exe --peak-of {} {} {}", ::getpid(), which, fixture().data.string(),
                                          (work() / "p.vexa.zip").string());
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return 0;
  double mib = 0;
  if (std::fscanf(p, "%lf", &mib) != 1) mib = 0;
  ::pclose(p);
  return mib;
}

int run_peak_probe(const char* which, const char* data, const char* package) {
  const long before = status_bytes("VmRSS:");
  std::string bytes = read_whole(package);
  const bool ok = run_once(which, data, std::move(bytes));
  std::printf("%.1f\n", ok ? static_cast<double>(status_bytes("VmHWM:") - before) / 1048576.0 : 0.0);
  return ok ? 0 : 1;
}

double g_peak_precheck = 0;
double g_peak_open = 0;

void BM_PrecheckUpload(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    if (!run_once("precheck", f.data, copy_untimed(state, f.package))) state.SkipWithError("precheck failed");
  }
  g_peak_precheck = peak_of("precheck");
  state.counters["peak_rss_mib"] = g_peak_precheck;
}

void BM_OpenPackageAnchor(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    if (!run_once("open", f.data, copy_untimed(state, f.package))) state.SkipWithError("open failed");
  }
  g_peak_open = peak_of("open");
  state.counters["peak_rss_mib"] = g_peak_open;
}

void BM_NameChanges(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(vexa::server::backup::name_changes(f.before, f.after));
}

void BM_SetDifferenceAnchor(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::ranges::set_difference(f.after, f.before, std::back_inserter(added));
    std::ranges::set_difference(f.before, f.after, std::back_inserter(removed));
    benchmark::DoNotOptimize(added);
    benchmark::DoNotOptimize(removed);
  }
}

BENCHMARK(BM_PrecheckUpload)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPackageAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameChanges)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetDifferenceAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--peak-of") return run_peak_probe(argv[2], argv[3], argv[4]);
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\nmedians (ranges) of the runs:\n");
    vexa::bench::print_beside(r, "precheck_upload, 200 MB package", "BM_PrecheckUpload", "open_package alone",
                              "BM_OpenPackageAnchor");
    std::printf(
        "peak resident set of one call in a fresh process, package read included: precheck %.1f MiB, "
        "open_package %.1f MiB (the package: %.1f MiB)\n",
        g_peak_precheck, g_peak_open, static_cast<double>(fixture().package.size()) / 1048576.0);
    vexa::bench::print_beside(r, "name_changes, 50,000 tags", "BM_NameChanges", "std::set_difference both ways",
                              "BM_SetDifferenceAnchor");
  });
}
