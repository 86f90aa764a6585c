// The drawing checks and the drawing page of the agent chat on a fragment
// at the size limit (256 KiB): check_widget_args, which lower-cases the
// fragment and scans it for every rule, beside one core::ascii_lower pass
// over the same bytes; and build_widget_page with Chart.js inline.
//
// Prints the figures and the ratios to the anchor.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_report.hpp"
#include "vexa-agent/src/widget.hpp"
#include "vexa-agent/src/widget_page.hpp"
#include "vexa-core/src/text.hpp"

namespace {

constexpr std::size_t kFragmentBytes = 262144;

// A flow chart of many labelled boxes, Chinese and Latin text mixed, cut to
// exactly the limit; it passes every rule, so each one scans it whole.
const std::string& fragment() {
  static const std::string code = [] {
    std::string s =
        R"(<svg viewBox="0 0 680 90000" width="100%" role="img" xmlns="http://www.w3.org/2000/svg"><title>Chart 冷冻站</title>)";
    const std::string tail = "</svg>";
    for (int i = 0; s.size() < kFragmentBytes - tail.size() - 200; ++i) {
      s += "<g class=\"node c-blue\"><rect x=\"40\" y=\"" + std::to_string(i * 60) +
           "\" width=\"200\" height=\"44\" rx=\"8\" stroke-width=\"0.5\"/><text class=\"th\" x=\"140\" y=\"" +
           std::to_string(i * 60 + 22) + "\" text-anchor=\"middle\" dominant-baseline=\"central\">冷水机组 CH-" +
           std::to_string(i) + "</text></g>\n";
    }
    s.append(kFragmentBytes - tail.size() - s.size(), ' ');
    s += tail;
    return s;
  }();
  return code;
}

void BM_CheckWidgetArgs(benchmark::State& state) {
  const std::string& code = fragment();
  for (auto _ : state) {
    auto refused = vexa::agent::widget::check_widget_args("冷冻站工艺架构", code);
    if (refused) state.SkipWithError(refused->c_str());
    benchmark::DoNotOptimize(refused);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * code.size()));
}

void BM_AsciiLowerAnchor(benchmark::State& state) {
  const std::string& code = fragment();
  for (auto _ : state) {
    std::string lower = vexa::core::ascii_lower(code);
    benchmark::DoNotOptimize(lower);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * code.size()));
}

void BM_BuildWidgetPage(benchmark::State& state) {
  const std::string& code = fragment();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string page = vexa::agent::widget::build_widget_page("冷冻站工艺架构", code);
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_CheckWidgetArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsciiLowerAnchor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildWidgetPage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\nfragment of %zu bytes, page with Chart.js %zu bytes\n", fragment().size(),
                vexa::agent::widget::build_widget_page("x", fragment()).size());
    std::printf("check_widget_args: %.1f us, ascii_lower %.1f us, ratio %.2f\n", r.time("BM_CheckWidgetArgs"),
                r.time("BM_AsciiLowerAnchor"), r.ratio("BM_CheckWidgetArgs", "BM_AsciiLowerAnchor"));
    std::printf("build_widget_page with Chart.js: %.1f us, ratio to ascii_lower %.2f\n", r.time("BM_BuildWidgetPage"),
                r.ratio("BM_BuildWidgetPage", "BM_AsciiLowerAnchor"));
  });
}
