// A backup snapshot (the wait that precedes every screen deletion), beside
// `zip -r` (Info-ZIP, deflate at its default level 6, as the package) of the
// same project folder into a fresh archive, run as its own process in the
// same rounds:
// - changed: a scheduled snapshot of a project of 500 screens of 50 KB and
//   a 5 MB tags.json after one byte of tags.json changed (the reuse test
//   reads the newest snapshot's manifest and finds a difference, then the
//   package is written and the older ones pruned);
// - unchanged: the same with nothing changed (the files are read and hashed,
//   nothing is written);
// - manual: a manual snapshot of a real project of 20,000 tags (50 screens
//   of 20 points, 500 alarm rules), whose summary counts the tag table.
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
#include "bench/tag_project.hpp"
#include "bench/zip_anchor.hpp"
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
  fs::path tag_data = work() / "tag-data";
  unsigned edits = 0;

  Fixture() {
    fs::remove_all(work());
    vexa::bench::write_backup_project(data);
    vexa::bench::write_tag_project(tag_data, vexa::bench::TagProjectShape{.tags = 20'000});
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

void BM_SnapshotTagProject(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto made = vexa::server::backup::create_snapshot(f.tag_data, vexa::server::backup::BackupKind::kManual);
    if (!made || !made->file) state.SkipWithError("no new snapshot");
  }
}

// `zip -r` of the project folder of `data` into a fresh archive.
void zip_project(benchmark::State& state, const fs::path& data) {
  const fs::path archive = work() / "anchor.zip";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(archive);
    state.ResumeTiming();
    if (!vexa::bench::zip_r(data, "project", archive)) state.SkipWithError("zip failed");
  }
}

void BM_ZipAnchor(benchmark::State& state) { zip_project(state, fixture().data); }
void BM_ZipTagProjectAnchor(benchmark::State& state) { zip_project(state, fixture().tag_data); }

BENCHMARK(BM_SnapshotChanged)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotUnchanged)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotTagProject)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipTagProjectAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\nmedians (ranges) of the runs:\n");
    vexa::bench::print_beside(r, "create_snapshot, changed (500 x 50 KB + 5 MB)", "BM_SnapshotChanged", "zip -r",
                              "BM_ZipAnchor");
    vexa::bench::print_beside(r, "create_snapshot, unchanged", "BM_SnapshotUnchanged", "zip -r", "BM_ZipAnchor");
    vexa::bench::print_beside(r, "create_snapshot, manual (20,000 tags)", "BM_SnapshotTagProject", "zip -r",
                              "BM_ZipTagProjectAnchor");
  });
}
