// One collection cycle of the runtime in simulation mode over 20 screens of
// 100 points and a table of 2,000 tags (1,900 io tags, 100 calculated ones):
// configuration copy, tag table and the three reloaded project files, the
// calculated values, the 20 frames and their publication. Prints the wall
// time per cycle beside the time of the 20 frame builds alone (measured in
// the same run) as a ratio, and the project-file reads per cycle.

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "vexa-collect/src/collect_cycle.hpp"
#include "vexa-collect/src/project_files.hpp"
#include "vexa-collect/src/screen_status.hpp"
#include "vexa-core/src/async_runtime.hpp"

namespace {

using vexa::core::Result;
using vexa::core::Screen;

constexpr int kScreens = 20;
constexpr int kUnits = 5;
constexpr int kPointsPerUnit = 20;
constexpr int kTags = 2000;
constexpr int kCalcTags = 100;

std::vector<Screen> make_screens() {
  std::vector<Screen> out;
  for (int s = 0; s < kScreens; ++s) {
    Screen screen;
    screen.id = fmt::format("line-{:02}", s);
    screen.title = fmt::format("产线{}", s);
    for (int u = 0; u < kUnits; ++u) {
      vexa::core::Unit unit;
      unit.id = fmt::format("u{}", u);
      unit.name = fmt::format("{}号泵", u + 1);
      unit.status = "run";
      for (int i = 0; i < kPointsPerUnit; ++i) {
        vexa::core::PointDef p;
        p.id = fmt::format("u{}_p{:02}", u, i);
        p.label = fmt::format("测点{}", i);
        p.kind = "analog";
        p.value = vexa::core::PointValue(1.0 * i);
        p.lo = 0.0;
        p.hi = 100.0;
        p.tag = fmt::format("T{:04}", (s * kUnits * kPointsPerUnit + u * kPointsPerUnit + i) % (kTags - kCalcTags));
        unit.points.push_back(std::move(p));
      }
      screen.units.push_back(std::move(unit));
    }
    out.push_back(std::move(screen));
  }
  return out;
}

std::vector<vexa::core::TagDef> make_tags() {
  std::vector<vexa::core::TagDef> tags;
  for (int i = 0; i < kTags - kCalcTags; ++i) {
    vexa::core::TagDef t;
    t.name = fmt::format("T{:04}", i);
    t.scale = 0.5;
    tags.push_back(std::move(t));
  }
  for (int i = 0; i < kCalcTags; ++i) {
    vexa::core::TagDef t;
    t.name = fmt::format("C{:03}", i);
    t.kind = vexa::core::TagKind::kCalc;
    t.expression = fmt::format("T{:04} * 2 + 1", i);
    tags.push_back(std::move(t));
  }
  return tags;
}

// The project in memory, counting every file the runtime asks for.
class CountingProject final : public vexa::collect::ProjectFiles {
 public:
  CountingProject() : screens_(make_screens()), tags_(make_tags()) {}
  Result<std::vector<vexa::core::ScreenSummary>> list_screens() const override {
    ++reads;
    std::vector<vexa::core::ScreenSummary> out;
    for (const auto& s : screens_) out.push_back({s.id, s.title});
    return out;
  }
  Result<std::optional<Screen>> load_screen(std::string_view id) const override {
    ++reads;
    for (const auto& s : screens_) {
      if (s.id == id) return std::optional<Screen>(s);
    }
    return std::optional<Screen>();
  }
  Result<std::vector<vexa::core::TagDef>> load_tags() const override {
    ++reads;
    return tags_;
  }
  Result<std::vector<vexa::core::AlarmRule>> load_alarm_rules() const override {
    ++reads;
    return std::vector<vexa::core::AlarmRule>{};
  }
  Result<std::vector<vexa::core::HistoryGroup>> load_history_groups() const override {
    ++reads;
    return std::vector<vexa::core::HistoryGroup>{};
  }
  Result<vexa::core::OeeProjectConfig> load_oee_config() const override {
    ++reads;
    return vexa::core::OeeProjectConfig{};
  }
  const std::vector<Screen>& screens() const { return screens_; }

  mutable std::atomic<long> reads{0};

 private:
  std::vector<Screen> screens_;
  std::vector<vexa::core::TagDef> tags_;
};

double g_reads_per_cycle = 0;

void BM_CollectCycleSim(benchmark::State& state) {
  auto project = std::make_shared<CountingProject>();
  auto rt = std::make_shared<vexa::collect::Runtime>(std::filesystem::path("/nonexistent-data-dir"), project);
  vexa::core::AsyncRuntime async(1, 1);
  long cycles = 0;
  const long before = project->reads.load();
  for (auto _ : state) {
    auto frames = async.block_on(vexa::collect::runtime::collect_cycle(rt, project->screens(), false));
    benchmark::DoNotOptimize(frames);
    ++cycles;
  }
  g_reads_per_cycle = static_cast<double>(project->reads.load() - before) / static_cast<double>(cycles);
  state.counters["file_reads_per_cycle"] = g_reads_per_cycle;
}
BENCHMARK(BM_CollectCycleSim)->Unit(benchmark::kMillisecond);

// The anchor: the 20 simulation frame builds alone.
void BM_FrameBuildsOnly(benchmark::State& state) {
  const std::vector<Screen> all = make_screens();
  vexa::collect::CollectState collect;
  for (auto _ : state) {
    for (const Screen& s : all) benchmark::DoNotOptimize(vexa::collect::realtime::sim_screen_status(collect, s, {}));
  }
}
BENCHMARK(BM_FrameBuildsOnly)->Unit(benchmark::kMillisecond);

class CycleReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double cycle = times_["BM_CollectCycleSim"];
    const double frames = times_["BM_FrameBuildsOnly"];
    std::printf("collect_cycle (sim, %d screens x %d points, %d tags): %.2f ms per cycle; frame builds alone %.2f ms "
                "(ratio %.2f); %.1f project-file reads per cycle\n",
                kScreens, kUnits * kPointsPerUnit, kTags, cycle, frames, frames > 0 ? cycle / frames : 0.0,
                g_reads_per_cycle);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CycleReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
