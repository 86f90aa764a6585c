// Import of a 20,000-row tag table as CSV and as XLSX (readers, import core,
// validation and formula checks), and the read of the same table as
// tags.json into its records. The anchor is RapidJSON's DOM parse of that
// tags.json; the ratios at the end are each time over it.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "vexa-tags/src/table_columns.hpp"
#include "vexa-tags/src/table_csv.hpp"
#include "vexa-tags/src/table_xlsx.hpp"

namespace {

using vexa::model::TagDef;
namespace table_io = vexa::tags::table_io;

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
const std::vector<TagDef>& tags() {
  static const std::vector<TagDef> list = [] {
    std::vector<TagDef> out(20000);
    for (std::size_t i = 0; i < out.size(); ++i) {
      TagDef& t = out[i];
      t.name = "Line" + std::to_string(i / 100) + ".Tag_" + std::to_string(i);
      t.desc = "第 " + std::to_string(i) + " 号测点, 温度";
      t.group = "车间" + std::to_string(i % 7);
      t.unit = "℃";
      t.lo = -20;
      t.hi = 120.5;
      t.decimals = 1;
      t.device = "PLC" + std::to_string(i % 4);
      t.address = "4" + std::to_string(10000 + i);
      if (i % 10 == 9) {
        t.kind = vexa::model::TagKind::kCalc;
        t.expression = out[i - 1].name + " * 2 + 1";
      }
    }
    return out;
  }();
  return list;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

const std::string& csv() {
  static const std::string text = table_io::export_csv(tags());
  return text;
}

const std::string& xlsx() {
  static const std::string bytes = *table_io::export_xlsx(tags());
  return bytes;
}

const std::string& json() {
  static const std::string text = TagDef::write_pretty_list(tags());
  return text;
}

void check(const table_io::ImportResult& r, benchmark::State& state) {
  const auto* out = std::get_if<table_io::ImportOutcome>(&r);
  if (out == nullptr || out->total != tags().size()) state.SkipWithError("import failed");
}

void BM_ImportCsv(benchmark::State& state) {
  for (auto _ : state) {
    auto r = table_io::import_csv(csv(), table_io::ImportMode::kReplace, {});
    check(r, state);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond);

void BM_ImportXlsx(benchmark::State& state) {
  for (auto _ : state) {
    auto r = table_io::import_xlsx(xlsx(), table_io::ImportMode::kReplace, {});
    check(r, state);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ImportXlsx)->Unit(benchmark::kMillisecond);

// The read of tags.json as the project loads it: the same text into the
// table's records.
void BM_ReadTagsJson(benchmark::State& state) {
  for (auto _ : state) {
    auto r = TagDef::deserialize_json_slice(json());
    if (!r || r->size() != tags().size()) state.SkipWithError("tags.json not read");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadTagsJson)->Unit(benchmark::kMillisecond);

void BM_RapidJsonTagsDocument(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(json().data(), json().size());
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_RapidJsonTagsDocument)->Unit(benchmark::kMillisecond);

// The console report, keeping each benchmark's real time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("table: %zu tags; CSV %.2f MiB, XLSX %.2f MiB, tags.json %.2f MiB\n", tags().size(),
              static_cast<double>(csv().size()) / (1 << 20), static_cast<double>(xlsx().size()) / (1 << 20),
              static_cast<double>(json().size()) / (1 << 20));
  RatioReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto anchor = reporter.times.find("BM_RapidJsonTagsDocument");
  if (anchor != reporter.times.end() && anchor->second > 0) {
    std::printf("\nimport time over RapidJSON's parse of the same table as tags.json:\n");
    for (const auto& [name, t] : reporter.times) std::printf("  %-26s %7.2fx\n", name.c_str(), t / anchor->second);
  }
  benchmark::Shutdown();
  return 0;
}
