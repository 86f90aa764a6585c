// The preview of saving a 200-unit screen, as an AI client's change reaches
// it (project lookups, the impact object, the stored plan with its file),
// beside the screen's own checks called directly in the same run:
// validation, the topology check, and the layout with its geometry check.
// The preview should cost little more than its checks. The preview is timed
// on the caller's thread, pool hop included.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_report.hpp"
#include "bench/screen_fixture.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-design/src/layout.hpp"
#include "vexa-design/src/topology.hpp"
#include "vexa-design/src/validate.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/plans/preview.hpp"
#include "vexa-server/src/plans/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexa;
namespace plan = server::plans;

constexpr int kUnits = 200;

// The generated screen with units on its points, so that only the geometry
// of its 200 cards draws errors.
model::Screen bench_screen() {
  model::Screen s = bench::generated_screen(kUnits);
  for (model::Unit& u : s.units) {
    for (model::PointDef& p : u.points) p.unit = "MPa";
  }
  return s;
}

fs::path scratch() {
  const fs::path p = fs::temp_directory_path() / ("vexa-plan-preview-bench-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void BM_SaveScreenChecks(benchmark::State& state) {
  const model::Screen s = bench_screen();
  for (auto _ : state) {
    benchmark::DoNotOptimize(design::validate_screen(s));
    benchmark::DoNotOptimize(design::topology_check(s));
    benchmark::DoNotOptimize(design::layout::layout_screen(s));
  }
}

void BM_SaveScreenPreview(benchmark::State& state) {
  const fs::path dir = scratch();
  core::AsyncRuntime rt{2, 2};
  auto app = server::process::build_app(dir, std::nullopt, "console",
                                        server::process::AppContext{rt.executor(), rt.blocking(), nullptr}, nullptr);
  if (!app) {
    state.SkipWithError(app.error().message().c_str());
    return;
  }
  const model::Screen s = bench_screen();
  std::size_t errors = 0;
  for (auto _ : state) {
    auto p = rt.block_on(plan::preview_plan(app->state, plan::SaveScreenRequest{s, true}));
    errors = p ? p->errors.size() : 0;
    benchmark::DoNotOptimize(p);
  }
  // 200 cards overrun the stage: the preview is blocked by the geometry
  // check and stores nothing, having run every check.
  state.counters["errors"] = static_cast<double>(errors);
  app->state.plans.reset();
  fs::remove_all(dir);
}

BENCHMARK(BM_SaveScreenChecks)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SaveScreenPreview)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmarks(argc, argv, [](const bench::FigureReporter& r) {
    std::printf("save_screen preview of a %d-unit screen: %.1f us; its checks called directly: %.1f us; ratio %.2f\n",
                kUnits, r.time("BM_SaveScreenPreview"), r.time("BM_SaveScreenChecks"),
                r.ratio("BM_SaveScreenPreview", "BM_SaveScreenChecks"));
  });
}
