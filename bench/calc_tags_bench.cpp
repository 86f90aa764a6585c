// One evaluation of the calculated tags as the collection cycle runs it: a
// table of 10,000 tags of which 2,000 are calculated (formulas of about 100
// bytes, 40 chains of depth 50 that read the previous link of their chain and
// four collected tags each). Prints the time of one call against the
// shortest collection cycle, 100 ms; the goal is under 5 ms.

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"

#include "vexa-model/src/tag_def.hpp"
#include "vexa-model/src/tag_value.hpp"
#include "vexa-tags/src/calc_eval.hpp"

namespace {

using vexa::model::PointValue;
using vexa::model::Quality;
using vexa::model::TagDef;
using vexa::model::TagKind;
using vexa::model::TagValueEntry;
using vexa::model::TagValueMap;

constexpr int kTags = 10000;
constexpr int kCalcTags = 2000;
constexpr int kChainDepth = 50;
constexpr int kIoTags = kTags - kCalcTags;
constexpr double kCycleMs = 100.0;
constexpr double kGoalMs = 5.0;

std::string io_name(int i) { return fmt::format("Line{:02}.Sensor_{:04}", i % 40, i); }
std::string calc_name(int chain, int link) { return fmt::format("Calc{:02}_{:02}", chain, link); }

struct Fixture {
  std::vector<TagDef> tags;
  // The current values of the collected tags, with room for every tag, as
  // the runtime assembles them before it computes the calculated ones.
  TagValueMap collected;
  std::size_t formula_bytes = 0;

  Fixture() {
    tags.reserve(kTags);
    collected.reserve(kTags);
    for (int i = 0; i < kIoTags; ++i) {
      TagDef t;
      t.name = io_name(i);
      tags.push_back(t);
      collected[t.name] = TagValueEntry{t.name, PointValue{1.0 + i % 97}, Quality::kGood, "12:00:00", "gateway"};
    }
    for (int chain = 0; chain < kCalcTags / kChainDepth; ++chain) {
      for (int link = 0; link < kChainDepth; ++link) {
        const int base = (chain * kChainDepth + link) * 4 % kIoTags;
        const std::string previous = link == 0 ? io_name(base) : calc_name(chain, link - 1);
        TagDef t;
        t.name = calc_name(chain, link);
        t.kind = TagKind::kCalc;
        t.decimals = 2;
        t.expression = fmt::format("{} * 0.5 + ({} - {}) / 2 + max({}, 0) - abs({})", previous, io_name(base + 1),
                                   io_name(base + 2), io_name(base + 3), io_name((base + 4) % kIoTags));
        formula_bytes += t.expression.size();
        tags.push_back(std::move(t));
      }
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_EvaluateCalcTags(benchmark::State& state) {
  Fixture& f = fixture();
  TagValueMap values;
  for (auto _ : state) {
    state.PauseTiming();
    values = f.collected;  // a fresh map each cycle, as the runtime's
    values.reserve(kTags);
    state.ResumeTiming();
    vexa::tags::expr::evaluate_calc_tags(f.tags, values, "12:00:01");
    benchmark::DoNotOptimize(values);
  }
  const auto& last = values.at(calc_name(0, kChainDepth - 1));
  if (last.quality != Quality::kGood) state.SkipWithError("the end of a chain was not computed");
}
BENCHMARK(BM_EvaluateCalcTags)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const Fixture& f = fixture();
  std::printf("%zu tags, %d calculated, chains of depth %d, mean formula %zu bytes\n", f.tags.size(), kCalcTags,
              kChainDepth, f.formula_bytes / kCalcTags);
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter& r) {
    const double ms = r.time("BM_EvaluateCalcTags");
    std::printf("evaluate_calc_tags: %.3f ms per call = %.2f%% of the %.0f ms cycle (goal under %.0f ms: %s)\n", ms,
                100.0 * ms / kCycleMs, kCycleMs, kGoalMs, ms < kGoalMs ? "met" : "missed");
  });
}
