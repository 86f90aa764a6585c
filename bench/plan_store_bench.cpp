// The pending change plans: creating a plan and taking it again with its
// file, while 63 others are held (64 right after the creation), beside
// writing the same bytes with core::write_atomic and removing them; and the
// start-up reload of 70 plan files that each carry a large screen, beside
// reading the same files and parsing them with RapidJSON. Per-operation
// p50 and p99 of the first pair, and the ratios, at the end.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "bench/bench_report.hpp"
#include "bench/screen_fixture.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-server/src/plans/files.hpp"
#include "vexa-server/src/plans/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace plan = vexa::server::plans;
using Clock = std::chrono::steady_clock;

fs::path scratch(const char* name) {
  const fs::path p = fs::temp_directory_path() / ("vexa-plan-bench-" + std::to_string(::getpid())) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Per-operation times in µs of every benchmark, all repetitions pooled.
std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> s;
  return s;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

template <typename Op>
void timed(benchmark::State& state, const char* name, Op op) {
  std::vector<double>& out = samples()[name];
  for (auto _ : state) {
    const auto t0 = Clock::now();
    op();
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
}

std::string rename_bytes(const std::string& id) {
  return plan::serialize_persisted_plan(
      plan::PersistedPlan{id, "rename_tag", 1798358400000, plan::RenameTagAction{"PT_101", "PT_102"}});
}

// The anchor writes into a folder that holds 63 plan files as well, as the
// store's folder does.
void BM_WriteAtomicAndRemove(benchmark::State& state) {
  const fs::path dir = scratch("anchor");
  for (int i = 0; i < 63; ++i) {
    const std::string id = "plan-080000-" + std::to_string(1000 + i);
    std::ofstream(dir / (id + ".json"), std::ios::binary) << rename_bytes(id);
  }
  ::sync();  // the set-up's pages are not flushed inside the timing
  const fs::path file = dir / "plan-080000-0064.json";
  const std::string bytes = rename_bytes("plan-080000-0064");
  timed(state, "BM_WriteAtomicAndRemove", [&] {
    fs::create_directories(dir);
    benchmark::DoNotOptimize(vexa::core::write_atomic(file, bytes, true));
    fs::remove(file);
  });
}
BENCHMARK(BM_WriteAtomicAndRemove)->Repetitions(5);

// Every creation finds 63 plans and leaves 64; the take then evicts the
// oldest of them, as the limit asks, and one is made again outside the
// timing.
void BM_CreateAndTake(benchmark::State& state) {
  const fs::path dir = scratch("store");
  plan::PlanStore store(dir);
  const auto filler = [&] { plan::create_plan(store, "rename_tag", plan::RenameTagAction{"A", "B"}); };
  for (int i = 0; i < 63; ++i) filler();
  ::sync();
  std::vector<double>& out = samples()["BM_CreateAndTake"];
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::string id = plan::create_plan(store, "rename_tag", plan::RenameTagAction{"PT_101", "PT_102"});
    benchmark::DoNotOptimize(store.take(id));
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    state.PauseTiming();
    filler();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateAndTake)->Repetitions(5);

// Both operations in turn, in folders of 63 other plan files each, so that a
// change in the shared disk's load reaches both alike.
void BM_PairedCreateTakeAndAnchor(benchmark::State& state) {
  const fs::path anchor_dir = scratch("paired-anchor");
  for (int i = 0; i < 63; ++i) {
    const std::string id = "plan-080000-" + std::to_string(1000 + i);
    std::ofstream(anchor_dir / (id + ".json"), std::ios::binary) << rename_bytes(id);
  }
  plan::PlanStore store(scratch("paired-store"));
  const auto filler = [&] { plan::create_plan(store, "rename_tag", plan::RenameTagAction{"A", "B"}); };
  for (int i = 0; i < 63; ++i) filler();
  ::sync();
  const fs::path file = anchor_dir / "plan-080000-0064.json";
  const std::string bytes = rename_bytes("plan-080000-0064");
  std::vector<double>& store_out = samples()["paired store"];
  std::vector<double>& anchor_out = samples()["paired anchor"];
  for (auto _ : state) {
    auto t0 = Clock::now();
    const std::string id = plan::create_plan(store, "rename_tag", plan::RenameTagAction{"PT_101", "PT_102"});
    benchmark::DoNotOptimize(store.take(id));
    store_out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    t0 = Clock::now();
    fs::create_directories(anchor_dir);
    benchmark::DoNotOptimize(vexa::core::write_atomic(file, bytes, true));
    fs::remove(file);
    anchor_out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    state.PauseTiming();
    filler();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PairedCreateTakeAndAnchor)->Repetitions(5);

constexpr int kFiles = 70;

// 70 save_screen plans of a screen of 600 units; the folder and the text of
// one file.
const std::pair<fs::path, std::size_t>& large_plans() {
  static const auto made = [] {
    const fs::path dir = scratch("reload");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::size_t size = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string id = "plan-080000-" + std::to_string(1000 + i);
      const std::string text = plan::serialize_persisted_plan(plan::PersistedPlan{
          id, "save_screen", now_ms, plan::SaveScreenAction{vexa::bench::generated_screen(600), false}});
      std::ofstream(dir / (id + ".json"), std::ios::binary) << text;
      size = text.size();
    }
    return std::pair{dir, size};
  }();
  return made;
}

void BM_Reload70LargeScreens(benchmark::State& state) {
  const fs::path& dir = large_plans().first;
  for (auto _ : state) {
    plan::PlanStore store(dir);
    store.reload();
    if (store.size() != kFiles) state.SkipWithError("plans lost at reload");
  }
}
BENCHMARK(BM_Reload70LargeScreens)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_RapidJsonParse70Files(benchmark::State& state) {
  const fs::path& dir = large_plans().first;
  for (auto _ : state) {
    for (const auto& e : fs::directory_iterator(dir)) {
      std::ifstream in(e.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      rapidjson::Document d;
      d.Parse(text.data(), text.size());
      benchmark::DoNotOptimize(d.HasParseError());
    }
  }
}
BENCHMARK(BM_RapidJsonParse70Files)->Unit(benchmark::kMillisecond)->Repetitions(5);

void summary(const vexa::bench::FigureReporter& r) {
  const auto& s = samples();
  const auto at = [&](const char* name, double q) {
    const auto it = s.find(name);
    return it == s.end() ? 0.0 : percentile(it->second, q);
  };
  const double a50 = at("BM_WriteAtomicAndRemove", 0.5), a99 = at("BM_WriteAtomicAndRemove", 0.99);
  const double p50 = at("BM_CreateAndTake", 0.5), p99 = at("BM_CreateAndTake", 0.99);
  std::printf("\ncreate_plan + take, 64 held, with files: p50 %.1f us, p99 %.1f us\n", p50, p99);
  std::printf("write_atomic + remove of the same bytes:   p50 %.1f us, p99 %.1f us\n", a50, a99);
  if (a50 > 0 && a99 > 0) std::printf("ratio to the anchor: p50 %.2fx, p99 %.2fx\n", p50 / a50, p99 / a99);
  const double q50 = at("paired store", 0.5), q99 = at("paired store", 0.99);
  const double b50 = at("paired anchor", 0.5), b99 = at("paired anchor", 0.99);
  if (b50 > 0 && b99 > 0) {
    std::printf("taken in turn: p50 %.1f / %.1f us (%.2fx), p99 %.1f / %.1f us (%.2fx)\n", q50, b50, q50 / b50, q99,
                b99, q99 / b99);
  }
  std::printf("ratio of the median times over repetitions: %.2fx\n",
              r.ratio("BM_CreateAndTake", "BM_WriteAtomicAndRemove"));
  std::printf("reload of %d plan files of %.0f kB each: %.2fx RapidJSON reading and parsing the same files\n", kFiles,
              static_cast<double>(large_plans().second) / 1e3,
              r.ratio("BM_Reload70LargeScreens", "BM_RapidJsonParse70Files"));
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = vexa::bench::run_benchmarks(argc, argv, summary);
  std::error_code ec;
  fs::remove_all(fs::temp_directory_path() / ("vexa-plan-bench-" + std::to_string(::getpid())), ec);
  return rc;
}
