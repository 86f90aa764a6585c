// Installing a plug-in from a package, each step beside the floor it cannot
// beat, measured in the same run:
// - store::unzip of a 100 MiB package of 2000 files in 20 folders, beside
//   extracting the same archive with plain libzip calls (open, read every
//   entry, write it out) without any of the name, size and mode checks;
// - store::validate_folder of the unpacked folder, beside walk_tree and
//   fingerprint_folder over the same folder (what an install plan does with
//   it besides).
// Each benchmark runs five times by default, interleaved with the others;
// the figures are the medians, with the range of the five runs.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zip.h>

#include "bench/bench_report.hpp"
#include "bench/zip_anchor.hpp"
#include "vexa-core/version.hpp"
#include "vexa-plugins/src/folder_walk.hpp"
#include "vexa-plugins/src/unzip.hpp"
#include "vexa-plugins/src/validation.hpp"

namespace {

namespace fs = std::filesystem;
namespace store = vexa::plugins::store;

constexpr int kFolders = 20;
constexpr int kFiles = 2000;                // plugin.json among them
constexpr std::size_t kFileBytes = 52'428;  // 2000 of them stay within 100 MiB

const fs::path& work() {
  static const fs::path dir = fs::temp_directory_path() / fmt::format("vexa-unzip-bench-{}", ::getpid());
  return dir;
}

// The package, written once for the whole program.
struct Package {
  fs::path file = work() / "plugin.zip";

  Package() {
    fs::remove_all(work());
    fs::create_directories(work());
    std::string content(kFileBytes, '\0');
    // Text-like bytes: deflate shrinks them, as it does a plug-in's sources.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 131 + i / 97) % 23);
    const std::string manifest = R"({"id":"unzip-bench","name":"基准","description":"一句话","version":"0.1.0",)"
                                 R"("provides":{"ask":[{"title":"t","prompt":"p"}]}})";
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    zip_file_add(z, "plugin.json", zip_source_buffer(z, manifest.data(), manifest.size(), 0), 0);
    for (int i = 1; i < kFiles; ++i) {
      const std::string name = fmt::format("lib{:02}/module_{:04}.py", i % kFolders, i);
      zip_file_add(z, name.c_str(), zip_source_buffer(z, content.data(), content.size(), 0), 0);
    }
    if (zip_close(z) != 0) std::fprintf(stderr, "zip_close: %s\n", zip_strerror(z));
  }
  ~Package() { fs::remove_all(work()); }
};

const Package& package() {
  static const Package p;
  return p;
}

fs::path fresh(benchmark::State& state, std::string_view name) {
  return vexa::bench::fresh_folder(state, work(), name);
}

void BM_Unzip(benchmark::State& state) {
  const Package& p = package();
  for (auto _ : state) {
    const fs::path dest = fresh(state, "unzip");
    if (auto r = store::unzip(p.file, dest); !r) state.SkipWithError(r.error().message().c_str());
  }
}

void BM_LibzipAnchor(benchmark::State& state) {
  const Package& p = package();
  std::vector<char> buf;
  for (auto _ : state) {
    const fs::path dest = fresh(state, "libzip");
    int err = 0;
    zip_t* z = zip_open(p.file.c_str(), ZIP_RDONLY, &err);
    vexa::bench::extract_all(z, dest, buf);
  }
}

// The unpacked plug-in, for the validation benchmarks.
const fs::path& unpacked() {
  static const fs::path dir = [] {
    const fs::path d = work() / "unpacked";
    fs::create_directories(d);
    if (auto r = store::unzip(package().file, d); !r) std::fprintf(stderr, "unzip: %s\n", r.error().message().c_str());
    return d;
  }();
  return dir;
}

void BM_Validate(benchmark::State& state) {
  const fs::path& dir = unpacked();
  for (auto _ : state) {
    const store::ValidationReport r = store::validate_folder(dir, vexa::core::kVersion);
    if (!r.ok) state.SkipWithError(r.errors.front().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_WalkAndFingerprintAnchor(benchmark::State& state) {
  const fs::path& dir = unpacked();
  for (auto _ : state) {
    auto tree = store::walk_tree(dir);
    auto print = store::fingerprint_folder(dir);
    if (!tree || !print) state.SkipWithError("walk failed");
    benchmark::DoNotOptimize(print);
  }
}

BENCHMARK(BM_Unzip)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibzipAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAndFingerprintAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\n%d files, %.1f MiB, medians (ranges) of the runs:\n", kFiles, kFiles * kFileBytes / 1048576.0);
    vexa::bench::print_beside(r, "store::unzip", "BM_Unzip", "plain libzip extraction", "BM_LibzipAnchor");
    vexa::bench::print_beside(r, "store::validate_folder", "BM_Validate", "walk_tree + fingerprint_folder",
                              "BM_WalkAndFingerprintAnchor");
  });
}
