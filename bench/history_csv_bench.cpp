// The CSV download of a full history query (20 tags x 2001 points, the
// most one request can ask for) beside writing the same series as compact
// JSON value text, in the same run.

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_report.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-history/src/history_csv.hpp"
#include "vexa-history/src/history_series.hpp"

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// names joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace {

constexpr int kTags = 20;
constexpr int kPoints = 2001;

const std::vector<vexa::history::HistorySeries>& full_query() {
  static const auto series = [] {
    std::vector<vexa::history::HistorySeries> out(kTags);
    const std::int64_t start = 1'767'225'600'000;
    for (int t = 0; t < kTags; ++t) {
      auto& s = out[t];
      s.tag = "T" + std::to_string(t);
      s.label = t % 4 == 0 ? "反应釜,温度" : "锅炉出水温度";
      s.unit = "℃";
      s.downsampled = true;
      s.points.resize(kPoints);
      for (int i = 0; i < kPoints; ++i) {
        auto& p = s.points[i];
        p.ts_ms = start + i * 43'200;
        p.time = "2026-01-01 08:00:00";
        p.value = 20.0 + (i % 97) * 0.37;
        p.min = *p.value - 1.25;
        p.max = *p.value + 2.5;
        p.quality = vexa::model::Quality::kGood;
        p.samples = 300;
      }
    }
    return out;
  }();
  return series;
}

void BM_ExportCsv(benchmark::State& state) {
  const auto& series = full_query();
  for (auto _ : state) benchmark::DoNotOptimize(vexa::history::export_csv(series));
}

void BM_SeriesJsonAnchor(benchmark::State& state) {
  const auto& series = full_query();
  for (auto _ : state) benchmark::DoNotOptimize(vexa::core::json::to_compact(vexa::history::series_to_value(series)));
}

BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesJsonAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\nexport_csv of %d tags x %d points: %.2f ms, the same series as compact JSON %.2f ms, ratio %.2f\n",
                kTags, kPoints, r.time("BM_ExportCsv"), r.time("BM_SeriesJsonAnchor"),
                r.ratio("BM_ExportCsv", "BM_SeriesJsonAnchor"));
  });
}
