// Reading a 2 MB screen file into a Screen (text and bytes forms), beside
// writing the same document as a screen file and parsing its text with
// nlohmann::json::parse. Prints MB/s and the ratios at the end.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/screen_read.hpp"

namespace bench {

using vexa::core::json::Value;
using vexa::model::PointDef;
using vexa::model::Screen;
using vexa::model::Unit;

// The unit number is part of the id and the tag, so both stay unique across the screen: unit 3,
// point 2 gives "p3_2", tag "PT_3_2" and value 5.5.
PointDef make_point(int u, int p) {
  PointDef pt;
  pt.id = "p" + std::to_string(u) + "_" + std::to_string(p);
  pt.label = "出口压力 " + std::to_string(p);
  pt.value = vexa::model::PointValue(1.25 * p + u);
  pt.unit = "MPa";
  pt.sp = 1.2;
  pt.lo = 0.5;
  pt.hi = 2.5;
  pt.tag = "PT_" + std::to_string(u) + "_" + std::to_string(p);
  pt.extra.insert_or_assign("color", Value("#ff8800"));
  return pt;
}

Unit make_unit(int u) {
  Unit unit;
  unit.id = "unit-" + std::to_string(u);
  unit.name = "给水泵 " + std::to_string(u);
  unit.kind = "pump";
  // Wraps over the eight zones z0 to z7 that make_screen() declares; the two counts have to change
  // together.
  unit.zone = "z" + std::to_string(u % 8);
  unit.order = u;
  unit.status_tag = "RUN_" + std::to_string(u);
  unit.status_map = {{"0", "stop"}, {"1", "run"}, {"2", "fault"}};
  unit.anchor = vexa::model::XyPair{120.5 + u, 80.0};
  for (int p = 0; p < 8; ++p) unit.points.push_back(make_point(u, p));
  vexa::core::json::Object layout;
  layout.insert_or_assign("w", Value(140));
  layout.insert_or_assign("h", Value(90));
  unit.extra.insert_or_assign("layout", Value(layout));
  return unit;
}

// Grows the screen until its file text holds at least `target_bytes`, so the result overshoots by
// up to one batch of 50 units.
Screen make_screen(std::size_t target_bytes) {
  Screen s;
  s.id = "bench";
  s.title = "基准画面";
  s.archetype = "process";
  for (int z = 0; z < 8; ++z) s.zones.push_back({"z" + std::to_string(z), "区域", std::nullopt, {}});
  // The size check writes out the whole screen, so it runs once per 50 units; checking after each
  // unit would make the setup far slower as the screen grows.
  for (int u = 0; vexa::model::screen_file_text(s).size() < target_bytes; u += 50) {
    for (int i = u; i < u + 50; ++i) {
      s.units.push_back(make_unit(i));
      // Links each unit to the one before it, across batch borders too; unit 0 has none, so n
      // units get n - 1 links.
      if (i > 0) {
        vexa::model::Link l;
        l.from = "unit-" + std::to_string(i - 1);
        l.to = "unit-" + std::to_string(i);
        l.medium = "water";
        s.links.push_back(l);
      }
    }
  }
  return s;
}

// Built on the first call and kept until exit, so all benchmarks work on the same document and may
// hold the reference.
const Screen& screen() {
  static const Screen s = make_screen(2'000'000);
  return s;
}

// Initialised through screen(), so the text is that of the very screen BM_WriteScreenFile writes.
const std::string& file_text() {
  static const std::string text = vexa::model::screen_file_text(screen());
  return text;
}

void BM_ReadScreenFileText(benchmark::State& state) {
  const std::string& doc = file_text();
  for (auto _ : state) {
    auto s = vexa::design::deserialize_screen_json_slice(doc);
    // A failed read marks the run as an error, and RateReporter then keeps no rate for it.
    if (!s) state.SkipWithError(s.error().text().c_str());
    benchmark::DoNotOptimize(s);
  }
  // Yields the bytes_per_second counter that RateReporter collects; without it the benchmark would
  // be missing from the ratio table.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// Takes the same string as the text form, so the two rates differ only by the entry point called.
void BM_ReadScreenFileBytes(benchmark::State& state) {
  const std::string& doc = file_text();
  for (auto _ : state) {
    auto s = vexa::design::deserialize_screen_json_reader(doc);
    if (!s) state.SkipWithError(s.error().text().c_str());
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_WriteScreenFile(benchmark::State& state) {
  const Screen& s = screen();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = vexa::model::screen_file_text(s);
    // Each round writes the same text, so the size of the last one stands for all when multiplied
    // by the iterations.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = file_text();
  for (auto _ : state) {
    // The parsed tree is destroyed inside the loop, so freeing it counts in the time, as it does
    // for the Screen in the read benchmarks.
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_ReadScreenFileText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadScreenFileBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteScreenFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// The console report, keeping the throughput of each benchmark for the ratios.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  explicit RateReporter(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Aggregates such as mean or median are left out; with repetitions the last good one
      // overwrites the rates before it.
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const auto it = r.counters.find("bytes_per_second");
      // Keyed by the bare function name, without suffixes for arguments or repetitions, so that
      // main() can find the entries by name.
      if (it != r.counters.end()) rates[r.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The call to file_text() also builds the document here, before any benchmark starts.
  std::printf("screen file: %.2f MB, %zu units\n", static_cast<double>(bench::file_text().size()) / 1e6,
              bench::screen().units.size());
  // Colours are used on a terminal only; redirected output gets the plain table without escape
  // codes.
  bench::RateReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                      : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& r = reporter.rates;
  const auto write = r.find("BM_WriteScreenFile");
  const auto anchor = r.find("BM_NlohmannParse");
  // Both reference rates are needed as divisors, so the table is left out when a filter drops
  // either benchmark or one of them failed.
  if (write == r.end() || anchor == r.end() || write->second <= 0 || anchor->second <= 0) return 0;
  std::printf("\nthroughput in MB/s, ratio to writing the same screen file, ratio to nlohmann::json::parse:\n");
  // The map lists the names alphabetically. A rate of 250 MB/s beside a write rate of 500 prints
  // as 0.50x write; the two references show 1.00x in their own column.
  for (const auto& [name, rate] : r) {
    std::printf("  %-24s %8.1f MB/s  %5.2fx write  %5.2fx nlohmann\n", name.c_str(), rate / 1e6, rate / write->second,
                rate / anchor->second);
  }
  benchmark::Shutdown();
  return 0;
}
