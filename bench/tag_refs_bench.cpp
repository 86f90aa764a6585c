// The reference index as the tag listing builds it once per request: 100
// screens of 50 bound points (5 units of 10 points with a status tag each),
// 5,000 tags of which 1,000 are calculated (formulas reading three tags),
// 500 alarm rules with two snapshot tags, 10 history groups of 50 tags and
// 20 OEE equipment with five signals. The anchor is the least any index
// costs: the same reference texts trimmed and filed, with no location text,
// into a hash map of name -> count. Prints both and their ratio.

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"

#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/batch_refs.hpp"

namespace {

using namespace vexa;

constexpr int kScreens = 100;
constexpr int kUnitsPerScreen = 5;
constexpr int kPointsPerUnit = 10;
constexpr int kTags = 5000;
constexpr int kCalcTags = 1000;
// Tags read directly, 5000 - 1000 = 4000. io_name wraps at this number, so it also decides how
// often a name is used again.
constexpr int kIoTags = kTags - kCalcTags;
constexpr int kAlarmRules = 500;
constexpr int kHistoryGroups = 10;
constexpr int kGroupTags = 50;
constexpr int kEquipment = 20;

// Any non-negative i gives the name of an existing tag, because the number wraps at kIoTags. The
// line prefix comes from the unwrapped i and still agrees after a wrap only because 4000 is a
// multiple of 40: 4003 gives Line03.Sensor_0003, the same as 3. Keep that divisibility when
// changing the counts, or wrapped names will match no tag in the table.
std::string io_name(int i) { return fmt::format("Line{:02}.Sensor_{:04}", i % 40, i % kIoTags); }

struct Fixture {
  std::vector<model::TagDef> tags;
  std::vector<model::Screen> screens;
  std::vector<model::AlarmRule> alarms;
  std::vector<model::HistoryGroup> history;
  std::vector<model::EquipmentOeeConfig> oee;

  Fixture() {
    for (int i = 0; i < kIoTags; ++i) {
      model::TagDef t;
      t.name = io_name(i);
      tags.push_back(std::move(t));
    }
    for (int i = 0; i < kCalcTags; ++i) {
      model::TagDef t;
      t.name = fmt::format("Calc_{:04}", i);
      t.desc = "计算量";
      t.kind = model::TagKind::kCalc;
      // Each formula reads its own three neighbours: i = 1 reads sensors 3, 4 and 5, and the last,
      // i = 999, reads 2997 to 2999. No input is shared between formulas and none wraps.
      t.expression = fmt::format("{} * 0.5 + max({}, 0) - {}", io_name(i * 3), io_name(i * 3 + 1), io_name(i * 3 + 2));
      tags.push_back(std::move(t));
    }
    // Counts points across all units and screens without a reset. It reaches 5000 over 4000 names,
    // so the last 1000 points bind sensors 0 to 999 a second time.
    int n = 0;
    for (int s = 0; s < kScreens; ++s) {
      model::Screen screen;
      screen.id = fmt::format("screen-{}", s);
      screen.title = fmt::format("工艺画面 {}", s);
      for (int u = 0; u < kUnitsPerScreen; ++u) {
        model::Unit unit;
        unit.id = fmt::format("u{}", u);
        unit.name = fmt::format("{}#泵", u + 1);
        // n is still the number of this unit's first point here, so the status tag is also the one
        // its eighth point binds: the first unit uses sensor 7 for both.
        unit.status_tag = io_name(n + 7);
        for (int p = 0; p < kPointsPerUnit; ++p, ++n) {
          model::PointDef point;
          point.id = fmt::format("p{}", p);
          point.label = "出口压力";
          point.tag = io_name(n);
          unit.points.push_back(std::move(point));
        }
        screen.units.push_back(std::move(unit));
      }
      screens.push_back(std::move(screen));
    }
    for (int i = 0; i < kAlarmRules; ++i) {
      model::AlarmRule r;
      r.id = fmt::format("rule-{}", i);
      r.name = "高限报警";
      // Steps of 7 keep the three tags of a rule apart from those of every other rule; the last
      // one uses sensors 3493 to 3495.
      r.tag = io_name(i * 7);
      r.threshold = 80.5;
      r.snapshot_tags = {io_name(i * 7 + 1), io_name(i * 7 + 2)};
      alarms.push_back(std::move(r));
    }
    for (int g = 0; g < kHistoryGroups; ++g) {
      model::HistoryGroup group;
      group.id = fmt::format("group-{}", g);
      group.name = "工艺归档";
      for (int t = 0; t < kGroupTags; ++t) group.tags.push_back(io_name(g * kGroupTags + t));
      history.push_back(std::move(group));
    }
    for (int e = 0; e < kEquipment; ++e) {
      model::EquipmentOeeConfig eq;
      eq.id = fmt::format("s{}/u1", e);
      eq.device_name = "包装机";
      eq.run_tag = io_name(e * 5);
      eq.stop_tag = io_name(e * 5 + 1);
      eq.alarm_tag = io_name(e * 5 + 2);
      eq.output_tag = io_name(e * 5 + 3);
      eq.reject_tag = io_name(e * 5 + 4);
      oee.push_back(std::move(eq));
    }
  }
};

Fixture& fixture() {
  // Built on the first call and shared by both benchmarks, so they work on the same texts.
  static Fixture f;
  return f;
}

void BM_TagReferences(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t refs = 0;
  for (auto _ : state) {
    const tags::batch::ReferenceIndex index =
        tags::batch::tag_references(f.tags, f.screens, f.alarms, f.history, f.oee);
    // Reset in each iteration so that the counter reports the references of one index, not a sum
    // that grows with the iteration count.
    refs = 0;
    for (const auto& [name, list] : index) refs += list.size();
    benchmark::DoNotOptimize(refs);
  }
  state.counters["references"] = static_cast<double>(refs);
}
BENCHMARK(BM_TagReferences)->Unit(benchmark::kMillisecond);

// The anchor: the texts that name tags (formula names excluded, they need
// the parser), trimmed and counted.
void BM_AnchorCountTexts(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // Made anew in each iteration, so the anchor also pays for growing and freeing its map, as the
    // index above is built and destroyed within its own loop.
    std::unordered_map<std::string, int> counts;
    auto file = [&](std::string_view text) {
      const std::string_view key = core::trim_unicode(text);
      // A std::string is made for each text filed, even when its name is already a key.
      if (!key.empty()) ++counts[std::string(key)];
    };
    for (const model::Screen& s : f.screens) {
      for (const model::Unit& u : s.units) {
        // Dereferenced without a check, here and for the status tag: the fixture sets both on
        // every point and unit.
        for (const model::PointDef& p : u.points) file(*p.tag);
        file(*u.status_tag);
      }
    }
    for (const model::AlarmRule& r : f.alarms) {
      file(r.tag);
      for (const std::string& t : r.snapshot_tags) file(t);
    }
    for (const model::HistoryGroup& g : f.history) {
      for (const std::string& t : g.tags) file(t);
    }
    for (const model::EquipmentOeeConfig& e : f.oee) {
      // The list holds pointers to the five fields to avoid copying them; the first star reaches
      // the field, the second its text.
      for (const auto* t : {&e.run_tag, &e.stop_tag, &e.alarm_tag, &e.output_tag, &e.reject_tag}) file(**t);
    }
    benchmark::DoNotOptimize(counts);
  }
}
BENCHMARK(BM_AnchorCountTexts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Builds the fixture before any benchmark runs, which keeps its construction out of the timings.
  const Fixture& f = fixture();
  std::printf("%zu screens x %d points, %zu tags (%d calculated), %zu alarm rules, %zu history groups, %zu equipment\n",
              f.screens.size(), kUnitsPerScreen * kPointsPerUnit, f.tags.size(), kCalcTags, f.alarms.size(),
              f.history.size(), f.oee.size());
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("tag_references: %.3f ms per call; anchor (trim and count the texts): %.3f ms; ratio %.1f\n",
                r.time("BM_TagReferences"), r.time("BM_AnchorCountTexts"),
                r.ratio("BM_TagReferences", "BM_AnchorCountTexts"));
  });
}
