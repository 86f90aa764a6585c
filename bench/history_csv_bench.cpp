// The CSV download of a full history query (20 tags x 2001 points, the
// most one request can ask for) beside a plain writer of the identical bytes
// (the cells quoted once per series, std::to_chars for the numbers, one
// reserved buffer), in the same run, five interleaved repetitions each.

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_report.hpp"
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

// Built once, on the first call, and shared as const by both benchmarks, which fetch it before
// their timed loops so that the construction is not measured.
const std::vector<vexa::history::HistorySeries>& full_query() {
  static const auto series = [] {
    std::vector<vexa::history::HistorySeries> out(kTags);
    const std::int64_t start = 1'767'225'600'000;
    for (int t = 0; t < kTags; ++t) {
      auto& s = out[t];
      s.tag = "T" + std::to_string(t);
      // Tags 0, 4, 8, 12 and 16 get a label with a comma in it, so both writers have to quote that
      // cell; the other fifteen stay bare.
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

// An empty optional appends nothing, so the cell stays empty between its commas. The fixed format
// without a precision gives the shortest digits that read back as the same double: 20.0 is written
// as 20.
void append_plain_number(std::string& out, const std::optional<double>& v) {
  if (!v) return;
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, *v, std::chars_format::fixed).ptr;
  out.append(buf, end);
}

void append_cell(std::string& out, std::string_view cell) {
  // Only a comma, a quote or a line break forces quoting. A quote inside is doubled: a"b becomes
  // "a""b".
  if (cell.find_first_of(",\"\n\r") == std::string_view::npos) {
    out += cell;
    return;
  }
  out += '"';
  for (const char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string plain_csv(const std::vector<vexa::history::HistorySeries>& series) {
  std::string out;
  // Room for 20 x 2001 x 96 = 3,841,920 bytes; 96 a row is an estimate, and a longer text would
  // only cost a reallocation.
  out.reserve(series.size() * kPoints * 96);
  out += "\xEF\xBB\xBF";
  out += vexa::history::kCsvHeader;
  out += '\n';
  std::string head, unit;
  for (const auto& s : series) {
    // The cells that stay the same within a series are escaped here once, with their commas: T0
    // gives head T0,"反应釜,温度", and unit ,℃, for the rows to copy.
    head.clear();
    append_cell(head, s.tag);
    head += ',';
    append_cell(head, s.label);
    head += ',';
    unit.clear();
    unit += ',';
    append_cell(unit, s.unit);
    unit += ',';
    for (const auto& p : s.points) {
      out += head;
      append_cell(out, p.time);
      out += ',';
      append_plain_number(out, p.value);
      out += unit;
      append_plain_number(out, p.min);
      out += ',';
      append_plain_number(out, p.max);
      out += ',';
      // The enum's value is the index, so kQualityWords has to follow the order of Quality.
      out += vexa::model::kQualityWords[static_cast<std::size_t>(p.quality)];
      out += ',';
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, p.samples).ptr);
      out += '\n';
    }
  }
  return out;
}

void BM_PlainCsvAnchor(benchmark::State& state) {
  const auto& series = full_query();
  // Checked once, ahead of the timed loop: should the two texts differ by a byte, the benchmark is
  // skipped with an error, as a ratio between different outputs would mean nothing.
  if (plain_csv(series) != vexa::history::export_csv(series)) {
    state.SkipWithError("the plain writer does not write the same bytes");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(plain_csv(series));
}

BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Apply(vexa::bench::with_range);
BENCHMARK(BM_PlainCsvAnchor)->Unit(benchmark::kMillisecond)->Apply(vexa::bench::with_range);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\nexport_csv of %d tags x %d points beside a plain writer of the same bytes (medians of five):\n",
                kTags, kPoints);
    vexa::bench::print_beside(r, "export_csv", "BM_ExportCsv", "plain writer", "BM_PlainCsvAnchor");
  });
}
