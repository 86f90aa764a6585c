// Automatic binding of one screen of 200 points (20 numbered units of ten
// points each) against 5,000 candidate tags of the same plant, with the heap
// allocations of a run. The anchor is the floor any scorer pays: one pass
// that only normalises and tokenises the 5,000 candidate names and the 200
// point labels. Prints both, the allocations and the ratio.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"

#include "vexa-design/src/autobind.hpp"
#include "vexa-design/src/autobind_text.hpp"

namespace {
// Constant-initialised, so allocations made by static constructors before main are counted
// correctly too. It never goes back to zero: a reader takes the difference of two loads, and that
// difference includes whatever other threads allocate in between.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// The replaced operator new allocates with malloc, so free is its match;
// g++ 12 goes by the names alone when it inlines them (-Wmismatched-new-delete).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Relaxed order is enough, since only the number matters and no other data is published through
  // it. The default operator new[] forwards here, so array allocations count as well.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory; asking for one byte keeps
  // null meaning failure only.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace vexa;
namespace autobind = design::autobind;

constexpr int kUnits = 20;
constexpr int kPointsPerUnit = 10;
// Must stay at most 500 * kPointsPerUnit: the fixture uses i / 500 as an index into kQuantities,
// so 4999 / 500 = 9 is the last valid entry.
constexpr int kCandidates = 5000;

struct Quantity {
  const char* label;
  const char* abbreviation;
  const char* unit;
};
// The position in this table is the point number p, which ends both the point ids and the tag
// names, so screen and candidates agree only while they share this order.
constexpr Quantity kQuantities[kPointsPerUnit] = {
    {"出口压力", "PT", "MPa"}, {"进口压力", "PI", "kPa"}, {"温度", "TT", "℃"},  {"流量", "FT", "m³/h"},
    {"液位", "LT", "m"},       {"电流", "IA", "A"},       {"频率", "HZ", "Hz"}, {"功率", "KW", "kW"},
    {"转速", "RPM", "rpm"},    {"开度", "ZV", "%"},
};
constexpr const char* kKinds[] = {"泵", "水箱", "风机", "阀"};

struct Fixture {
  model::Screen screen;
  std::vector<autobind::BindCandidate> candidates;

  Fixture() {
    screen.id = "plant";
    screen.title = "水厂";
    screen.archetype = "process";
    for (int u = 0; u < kUnits; ++u) {
      model::Unit unit;
      unit.id = fmt::format("u{}", u + 1);
      unit.name = fmt::format("{}#{}", u + 1, kKinds[u % 4]);
      for (int p = 0; p < kPointsPerUnit; ++p) {
        model::PointDef point;
        // Unit index 1 and quantity 2 give the id TT-202, with the label 温度 in unit 2#水箱. The
        // matching candidate is i = 2 * 500 + 1 = 1001, named TT_202 and described as 2#水箱温度.
        point.id = fmt::format("{}-{}{:02}", kQuantities[p].abbreviation, u + 1, p);
        point.label = kQuantities[p].label;
        point.unit = kQuantities[p].unit;
        unit.points.push_back(std::move(point));
      }
      screen.units.push_back(std::move(unit));
    }
    for (int i = 0; i < kCandidates; ++i) {
      // One tag per quantity of 500 devices, of which the screen shows 20.
      const int u = i % 500;
      const int p = i / 500;
      const Quantity& q = kQuantities[p];
      autobind::BindCandidate c;
      c.name = fmt::format("{}_{}{:02}", q.abbreviation, u + 1, p);
      c.desc = fmt::format("{}#{}{}", u + 1, kKinds[u % 4], q.label);
      c.group = fmt::format("{}号线", u / 100 + 1);
      c.unit = q.unit;
      // The type follows i alone, not the quantity: i = 0 makes the pressure tag PT_100 a bool.
      c.data_type = i % 7 == 0 ? "bool" : "float";
      c.source = "tag_table";
      candidates.push_back(std::move(c));
    }
  }
};

// Built on the first call and then shared read-only; main makes that call before the benchmarks
// start, which keeps the construction out of their times and allocation counts.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_AutoBind(benchmark::State& state) {
  const Fixture& f = fixture();
  std::uint64_t allocations = 0;
  std::size_t matched = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    const autobind::AutoBindReport report = autobind::auto_bind(f.screen, f.candidates, 60, false);
    // Read while the report is still alive, and overwritten on each pass, so the counter shows the
    // last run and not a sum.
    allocations = g_allocations.load(std::memory_order_relaxed) - before;
    matched = report.matched.size();
    benchmark::DoNotOptimize(report);
  }
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["matched"] = static_cast<double>(matched);
}
BENCHMARK(BM_AutoBind)->Unit(benchmark::kMillisecond);

void BM_AnchorNormalizeAndTokenize(benchmark::State& state) {
  const Fixture& f = fixture();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    // Summing the sizes gives the results a use, so the compiler can't drop the calls.
    std::size_t n = 0;
    for (const autobind::BindCandidate& c : f.candidates) {
      n += autobind::normalize_ident(c.name).size() + autobind::name_tokens(c.name).size();
    }
    // The ten labels recur in each of the 20 units and are processed anew each time, 200 in all.
    for (const model::Unit& u : f.screen.units) {
      for (const model::PointDef& p : u.points) {
        n += autobind::normalize_ident(p.label).size() + autobind::name_tokens(p.label).size();
      }
    }
    allocations = g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(n);
  }
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_AnchorNormalizeAndTokenize)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const Fixture& f = fixture();
  // Same arguments as in BM_AutoBind, so the counts printed here describe the run that is timed.
  const autobind::AutoBindReport report = autobind::auto_bind(f.screen, f.candidates, 60, false);
  std::printf("%d points x %zu candidates: %zu matched, %zu ambiguous, %zu unmatched, %zu status bindings\n",
              kUnits * kPointsPerUnit, f.candidates.size(), report.matched.size(), report.ambiguous.size(),
              report.unmatched.size(), report.status_bindings.size());
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf(
        "auto_bind: %.3f ms per run; anchor (normalise and tokenise the names and labels): %.3f ms; "
        "ratio %.1f\n",
        r.time("BM_AutoBind"), r.time("BM_AnchorNormalizeAndTokenize"),
        r.ratio("BM_AutoBind", "BM_AnchorNormalizeAndTokenize"));
  });
}
