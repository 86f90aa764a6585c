// Unpacking a release package held in memory: update::unpack_package and
// update::find_new_exe of a 100 MB package (the program, 100 MB of it, beside
// a few companion files), beside extracting the same archive from memory
// with plain libzip calls (open, read every entry, write it out) without the
// name rule or a check sum of our own, measured in the same run. Each
// benchmark runs five times by default, interleaved with the other; the
// figures are the medians, with the range of the five runs.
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
#include "vexa-server/src/update/package_unpack.hpp"

namespace {

namespace fs = std::filesystem;
namespace update = vexa::server::update;

constexpr std::size_t kProgramBytes = 100'000'000;
constexpr int kCompanions = 8;

const fs::path& work() {
  static const fs::path dir = fs::temp_directory_path() / fmt::format("vexa-update-unpack-bench-{}", ::getpid());
  return dir;
}

// The package in memory, made once for the whole program.
struct Package {
  std::string bytes;

  Package() {
    fs::remove_all(work());
    fs::create_directories(work());
    // Machine-code-like bytes: deflate shrinks them about as it shrinks a program.
    std::string program(kProgramBytes, '\0');
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < program.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      program[i] = static_cast<char>((x & 0x0f) == 0 ? x >> 8 : i % 61);
    }
    const std::string notice(4096, 'n');
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
    zip_dir_add(z, "bin/", 0);
    zip_file_add(z, "bin/orvanta", zip_source_buffer(z, program.data(), program.size(), 0), 0);
    for (int i = 0; i < kCompanions; ++i) {
      const std::string name = fmt::format("bin/companion_{}.txt", i);
      zip_file_add(z, name.c_str(), zip_source_buffer(z, notice.data(), notice.size(), 0), 0);
    }
    if (zip_close(z) != 0) std::fprintf(stderr, "zip_close failed\n");
    zip_source_open(out);
    zip_source_seek(out, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(zip_source_tell(out)));
    zip_source_seek(out, 0, SEEK_SET);
    zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    zip_source_free(out);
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

void BM_UnpackAndFind(benchmark::State& state) {
  const Package& p = package();
  for (auto _ : state) {
    const fs::path dest = fresh(state, "unpack");
    if (auto r = vexa::server::update::unpack_package(p.bytes, dest); !r) state.SkipWithError(r.error().full().c_str());
    if (!vexa::server::update::find_new_exe(dest, vexa::server::update::kProgramSearchDepth))
      state.SkipWithError("program not found");
  }
}

void BM_LibzipAnchor(benchmark::State& state) {
  const Package& p = package();
  std::vector<char> buf;
  for (auto _ : state) {
    const fs::path dest = fresh(state, "libzip");
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(p.bytes.data(), p.bytes.size(), 0, &err);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    vexa::bench::extract_all(z, dest, buf);
  }
}

BENCHMARK(BM_UnpackAndFind)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibzipAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\nrelease package of %.1f MB (%.1f MB compressed) in memory, medians (ranges) of the runs:\n",
                kProgramBytes / 1e6, package().bytes.size() / 1e6);
    vexa::bench::print_beside(r, "unpack_package + find_new_exe", "BM_UnpackAndFind", "plain libzip extraction",
                              "BM_LibzipAnchor");
  });
}
