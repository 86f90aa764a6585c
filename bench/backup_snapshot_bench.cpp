// A backup snapshot of a project of 500 screens of 50 KB and a 5 MB
// tags.json (the wait that precedes every screen deletion), beside what it
// cannot beat, measured in the same run: collect_project_files +
// write_package of the same set.
// - changed: a scheduled snapshot after one byte of tags.json changed (the
//   reuse test reads the newest snapshot's manifest and finds a difference,
//   then the package is written and the older ones pruned);
// - unchanged: a scheduled snapshot with nothing changed (the files are read
//   and hashed, nothing is written).
// Each benchmark runs five times by default, interleaved with the others;
// the figures are the medians, with the range of the five runs.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/backup_project.hpp"
#include "bench/bench_report.hpp"
#include "vexa-server/src/backup/package_write.hpp"
#include "vexa-server/src/backup/snapshots.hpp"

namespace {

namespace fs = std::filesystem;
namespace backup = vexa::server::backup;

const fs::path& work() {
  static const fs::path dir = fs::temp_directory_path() / fmt::format("vexa-snapshot-bench-{}", ::getpid());
  return dir;
}

struct Fixture {
  fs::path data = work() / "data";
  unsigned edits = 0;

  Fixture() {
    fs::remove_all(work());
    vexa::bench::write_backup_project(data);
  }
  ~Fixture() { fs::remove_all(work()); }

  // Changes the last byte of tags.json to a fresh digit.
  void change_tags() {
    std::fstream tags(data / "project" / "tags.json", std::ios::in | std::ios::out | std::ios::binary);
    tags.seekp(-1, std::ios::end);
    tags.put(static_cast<char>('0' + (++edits % 10)));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SnapshotChanged(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.change_tags();
    state.ResumeTiming();
    auto made = vexa::server::backup::create_snapshot(f.data, vexa::server::backup::BackupKind::kAuto);
    if (!made || made->unchanged) state.SkipWithError("no new snapshot");
  }
}

void BM_SnapshotUnchanged(benchmark::State& state) {
  Fixture& f = fixture();
  if (auto first = vexa::server::backup::create_snapshot(f.data, vexa::server::backup::BackupKind::kAuto); !first) {
    state.SkipWithError(first.error().full().c_str());
    return;
  }
  for (auto _ : state) {
    auto made = vexa::server::backup::create_snapshot(f.data, vexa::server::backup::BackupKind::kAuto);
    if (!made || !made->unchanged) state.SkipWithError("the project was not found unchanged");
  }
}

void BM_CollectAndWriteAnchor(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto files = backup::collect_project_files(f.data);
    if (!files || !vexa::server::backup::write_package(work() / "anchor.vexa.zip",
                                                       vexa::server::backup::BackupKind::kManual, *files, {}, {})) {
      state.SkipWithError("collect or write failed");
    }
  }
}

BENCHMARK(BM_SnapshotChanged)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotUnchanged)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectAndWriteAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\nmedians (ranges) of the runs:\n");
    vexa::bench::print_beside(r, "create_snapshot, changed (500 x 50 KB + 5 MB)", "BM_SnapshotChanged",
                              "collect_project_files + write_package", "BM_CollectAndWriteAnchor");
    vexa::bench::print_beside(r, "create_snapshot, unchanged", "BM_SnapshotUnchanged",
                              "collect_project_files + write_package", "BM_CollectAndWriteAnchor");
  });
}
