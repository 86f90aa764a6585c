// Project packages, each step beside the floor it cannot beat, measured in
// the same run:
// - collect_project_files + write_package of a project of 500 screens of
//   50 KB and a 5 MB tags.json, beside reading the same files and writing
//   the same entries with plain libzip calls (deflate at level 6; no
//   manifest, times, modes or checksums); both with the peak resident set of
//   one write in a fresh process;
// - open_package of a package of 20,000 entries (19,999 screens), and of one
//   whose project part is 256 MiB, beside opening the same bytes with
//   zip_source_buffer_create and reading the same entries without any check.
// Each benchmark runs five times by default, interleaved with the others;
// the figures are the medians, with the range of the five runs.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zip.h>

#include "bench/backup_project.hpp"
#include "bench/bench_report.hpp"
#include "vexa-server/src/backup/package_read.hpp"
#include "vexa-server/src/backup/package_write.hpp"

namespace {

namespace fs = std::filesystem;
namespace backup = vexa::server::backup;

constexpr int kScreens = vexa::bench::kBackupScreens;
constexpr int kManyEntries = 20'000;
constexpr std::size_t kLargePart = 256u << 20;

const fs::path& work() {
  static const fs::path dir = fs::temp_directory_path() / fmt::format("vexa-package-bench-{}", ::getpid());
  return dir;
}

using vexa::bench::read_whole;
using vexa::bench::status_bytes;
using vexa::bench::text_of;

// The project folder and the packages, made once for the whole program.
struct Fixture {
  fs::path data = work() / "data";
  std::string many;   // 20,000 entries
  std::string large;  // a 256 MiB project part

  Fixture() {
    fs::remove_all(work());
    vexa::bench::write_backup_project(data);
    backup::ProjectFileSet small;
    for (int i = 1; i < kManyEntries; ++i) {
      small.emplace(fmt::format("screens/s{:05}/screen.json", i), fmt::format("{{\"id\":\"s{:05}\"}}", i));
    }
    many = packed(small, "many.vexa.zip");
    large = packed({{"tags.json", text_of(kLargePart, 7)}}, "large.vexa.zip");
  }
  ~Fixture() { fs::remove_all(work()); }

  static std::string packed(const backup::ProjectFileSet& files, const char* name) {
    const fs::path path = work() / name;
    if (auto r = vexa::server::backup::write_package(path, vexa::server::backup::BackupKind::kManual, files, {}, {});
        !r) {
      std::fprintf(stderr, "write_package: %s\n", r.error().full().c_str());
    }
    return read_whole(path);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// What the two writers do, one project folder to one package file.
bool collect_and_write(const fs::path& data, const fs::path& out) {
  auto files = backup::collect_project_files(data);
  if (!files) return false;
  return vexa::server::backup::write_package(out, vexa::server::backup::BackupKind::kManual, *files, {}, {})
      .has_value();
}

bool plain_libzip_write(const fs::path& data, const fs::path& out) {
  std::vector<std::pair<std::string, std::string>> entries;
  const fs::path project = data / "project";
  entries.emplace_back("project/tags.json", read_whole(project / "tags.json"));
  for (int i = 0; i < kScreens; ++i) {
    const std::string name = fmt::format("screens/screen-{:03}/screen.json", i);
    entries.emplace_back("project/" + name, read_whole(project / name));
  }
  int err = 0;
  zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) return false;
  for (const auto& [name, bytes] : entries) {
    const zip_int64_t i = zip_file_add(z, name.c_str(), zip_source_buffer(z, bytes.data(), bytes.size(), 0), 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 6);
  }
  return zip_close(z) == 0;
}

// The peak resident set of one write in a fresh process (this program run
// with --peak-of), over that process's size before the write, in MiB: freed
// memory that this process keeps would hide what a write needs.
double peak_of(const char* which) {
  const std::string command = fmt::format("/proc/{}/exe --peak-of {} {} {}", ::getpid(), which,
                                          (fixture().data).string(), (work() / "peak.zip").string());
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return 0;
  double mib = 0;
  if (std::fscanf(p, "%lf", &mib) != 1) mib = 0;
  ::pclose(p);
  return mib;
}

// The last figures of peak_of(), for the summary.
double g_peak_package = 0;
double g_peak_plain = 0;

int run_peak_probe(const char* which, const char* data, const char* out) {
  const long before = status_bytes("VmRSS:");
  const bool ok = std::string_view(which) == "package" ? collect_and_write(data, out) : plain_libzip_write(data, out);
  std::printf("%.1f\n", ok ? static_cast<double>(status_bytes("VmHWM:") - before) / 1048576.0 : 0.0);
  return ok ? 0 : 1;
}

void BM_CollectAndWrite(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    if (!collect_and_write(f.data, work() / "out.vexa.zip")) state.SkipWithError("collect or write failed");
  }
  g_peak_package = peak_of("package");
  state.counters["peak_rss_mib"] = g_peak_package;
}

void BM_PlainLibzipWriteAnchor(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    if (!plain_libzip_write(f.data, work() / "plain.zip")) state.SkipWithError("libzip failed");
  }
  g_peak_plain = peak_of("plain");
  state.counters["peak_rss_mib"] = g_peak_plain;
}

// A copy of `bytes` made outside the timing (open_package takes its buffer).
std::string copy_untimed(benchmark::State& state, const std::string& bytes) {
  state.PauseTiming();
  std::string copy = bytes;
  state.ResumeTiming();
  return copy;
}

void open_checked(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    auto opened = vexa::server::backup::open_package(copy_untimed(state, bytes));
    if (!opened) state.SkipWithError(opened.error().full().c_str());
    benchmark::DoNotOptimize(opened);
  }
}

// Opens `bytes` with plain libzip and reads every entry into memory.
void open_plain(benchmark::State& state, const std::string& bytes) {
  std::vector<std::string> out;
  for (auto _ : state) {
    const std::string copy = copy_untimed(state, bytes);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(copy.data(), copy.size(), 0, &error);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
    const zip_int64_t n = zip_get_num_entries(z, 0);
    out.assign(static_cast<std::size_t>(n), std::string());
    for (zip_int64_t i = 0; i < n; ++i) {
      zip_stat_t st;
      zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
      std::string& data = out[static_cast<std::size_t>(i)];
      data.resize(st.size);
      zip_file_t* file = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
      zip_fread(file, data.data(), data.size());
      zip_fclose(file);
    }
    zip_discard(z);
    zip_error_fini(&error);
    benchmark::DoNotOptimize(out);
  }
}

void BM_OpenManyEntries(benchmark::State& state) { open_checked(state, fixture().many); }
void BM_PlainOpenManyEntriesAnchor(benchmark::State& state) { open_plain(state, fixture().many); }
void BM_OpenLargePart(benchmark::State& state) { open_checked(state, fixture().large); }
void BM_PlainOpenLargePartAnchor(benchmark::State& state) { open_plain(state, fixture().large); }

BENCHMARK(BM_CollectAndWrite)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLibzipWriteAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenManyEntries)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainOpenManyEntriesAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLargePart)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainOpenLargePartAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--peak-of") return run_peak_probe(argv[2], argv[3], argv[4]);
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\nmedians (ranges) of the runs:\n");
    vexa::bench::print_beside(r, "collect_project_files + write_package (500 x 50 KB + 5 MB)", "BM_CollectAndWrite",
                              "plain libzip", "BM_PlainLibzipWriteAnchor");
    std::printf(
        "peak resident set of one write in a fresh process: package %.1f MiB, plain libzip %.1f MiB, ratio %.2f\n",
        g_peak_package, g_peak_plain, g_peak_plain > 0 ? g_peak_package / g_peak_plain : 0.0);
    vexa::bench::print_beside(r, "open_package, 20,000 entries", "BM_OpenManyEntries", "plain libzip",
                              "BM_PlainOpenManyEntriesAnchor");
    vexa::bench::print_beside(r, "open_package, 256 MiB project part", "BM_OpenLargePart", "plain libzip",
                              "BM_PlainOpenLargePartAnchor");
  });
}
