// The alarm step of a collection cycle: 20 screens of 100 points with 2,000
// rules on an alarm database file, the live values of the active half
// moving a little in every cycle (so that each active alarm is written, as
// with live values), beside the 20 simulation frame builds alone. Both run
// five times, interleaved; prints their medians with ranges, the ratio, and
// the longest wait for the collect-state lock that a second thread sees
// meanwhile.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <mutex>
#include <thread>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "bench/runtime_project.hpp"
#include "vexa-alarm/src/alarm_store.hpp"
#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/collect_cycle.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-collect/src/screen_status.hpp"
#include "vexa-core/src/async_runtime.hpp"

namespace {

using vexa::core::Result;
using vexa::model::Screen;

using vexa::bench::kPointsPerUnit;
using vexa::bench::kScreens;
using vexa::bench::kUnits;

constexpr int kTags = 2000;
const int kCalcTags = vexa::bench::calc_count(kTags);

std::vector<Screen> make_screens() { return vexa::bench::make_screens(kTags); }
std::vector<vexa::model::TagDef> make_tags() { return vexa::bench::make_tags(kTags); }

// The project in memory, counting how often the runtime takes it.
class CountingProject final : public vexa::project::ProjectSource {
 public:
  CountingProject() : screens_(make_screens()) {
    vexa::project::ProjectValues values;
    values.screens = screens_;
    values.tags = make_tags();
    snapshot_ = vexa::project::snapshot_of(std::move(values), 1);
  }
  std::shared_ptr<const vexa::project::ProjectSnapshot> snapshot() const override {
    ++reads;
    return snapshot_;
  }
  const std::vector<Screen>& screens() const { return screens_; }

  mutable std::atomic<long> reads{0};

 private:
  std::vector<Screen> screens_;
  std::shared_ptr<const vexa::project::ProjectSnapshot> snapshot_;
};

// sees while it runs: how long the alarm step holds that lock at a time.
class LockProbe {
 public:
  // `take` takes the probed lock once and releases it.
  explicit LockProbe(std::function<void()> take) : take_(std::move(take)), thread_([this] { probe(); }) {}
  ~LockProbe() {
    stop_ = true;
    thread_.join();
  }
  double longest_ms() const { return static_cast<double>(longest_ns_.load()) / 1e6; }

 private:
  void probe() {
    while (!stop_) {
      const auto start = std::chrono::steady_clock::now();
      take_();
      const auto waited =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
      if (waited.count() > longest_ns_) longest_ns_ = waited.count();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  std::function<void()> take_;
  std::atomic<bool> stop_{false};
  std::atomic<long> longest_ns_{0};
  std::thread thread_;
};

double g_longest_lock_ms = 0;

// 2,000 rules, one per tag, above 10: the io tags that the step below holds
// above 10 alarm.
std::vector<vexa::model::AlarmRule> make_rules() {
  std::vector<vexa::model::AlarmRule> rules;
  for (int i = 0; i < kTags; ++i) {
    vexa::model::AlarmRule r;
    r.id = fmt::format("r{:04}", i);
    r.name = fmt::format("规则{}", i);
    r.tag = i < kTags - kCalcTags ? fmt::format("T{:05}", i) : fmt::format("C{:05}", i - (kTags - kCalcTags));
    r.threshold = 10;
    r.severity = static_cast<vexa::model::AlarmSeverity>(i % 4);
    rules.push_back(std::move(r));
  }
  return rules;
}

// The alarm step of a cycle (vexa::collect::runtime::evaluate_alarms over
// the cycle's 20 fresh frames) with 2,000 rules on an alarm database file.
void BM_AlarmStep(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / fmt::format("vexa-alarm-step-bench-{}", ::getpid());
  std::filesystem::remove_all(dir);
  auto store = vexa::alarm::engine::open_alarm_store(dir / "alarms.sqlite");
  auto engine = store ? vexa::alarm::engine::AlarmEngine::load(std::move(*store))
                      : vexa::core::Result<vexa::alarm::engine::AlarmEngine>(std::unexpected(store.error()));
  if (!engine) {
    state.SkipWithError("the alarm database did not open");
    return;
  }
  auto project = std::make_shared<CountingProject>();
  vexa::core::AsyncRuntime async(1, 2);
  auto rt = std::make_shared<vexa::collect::Runtime>(std::filesystem::path("/nonexistent-data-dir"), project,
                                                     vexa::collect::RuntimeClock{}, async.blocking(), nullptr,
                                                     std::move(*engine));
  const std::vector<Screen>& screens = project->screens();
  const std::vector<vexa::collect::ScreenSnapshot> built =
      async.block_on(vexa::collect::runtime::collect_cycle(rt, screens, false)).value();
  // The cycle's project, tag table and screens, as the collection loop
  // hands them on.
  const auto snapshot = project->snapshot();
  const std::span<const vexa::model::TagDef> tags = snapshot->tags().value();
  const std::vector<vexa::model::AlarmRule> rules = make_rules();
  const std::vector<std::shared_ptr<const Screen>>& shared = snapshot->screens.value();
  // Live samples of the io tags: every second one above the threshold,
  // moving by 0.01 from cycle to cycle, the others below.
  int cycles = 0;
  const auto move_values = [&] {
    const double by = (++cycles % 2) * 0.01;
    rt->live.update([&](vexa::collect::CollectState& s) {
      for (int i = 0; i < kTags - kCalcTags; ++i) {
        const std::string name = fmt::format("T{:05}", i);
        const double value = i % 2 == 0 ? 40.0 + by : 5.0;  // the tags scale by 0.5
        s.live.insert_or_assign(
            name, vexa::collect::LiveSample{name, vexa::model::PointValue(value), vexa::model::Quality::kGood, {}, {}});
      }
    });
  };
  std::size_t active = 0;
  {
    LockProbe probe([&rt] { rt->live.read([](const vexa::collect::CollectState&) {}); });
    for (auto _ : state) {
      // The copy of the cycle's frames and the new samples are the
      // collection's work, not the step's.
      state.PauseTiming();
      std::vector<vexa::collect::ScreenSnapshot> frames = built;
      move_values();
      state.ResumeTiming();
      const vexa::collect::CycleFrames cycle{&shared, &frames, snapshot};
      auto pass = async.block_on(vexa::collect::runtime::evaluate_alarms(rt, tags, rules, cycle));
      active = pass.active_alarms->size();
      benchmark::DoNotOptimize(frames);
      state.PauseTiming();
      frames.clear();
      state.ResumeTiming();
    }
    g_longest_lock_ms = probe.longest_ms();
  }
  state.counters["active_alarms"] = static_cast<double>(active);
  state.counters["recoveries"] = static_cast<double>(vexa::collect::runtime::alarm_history_total(*rt));  // none
  rt.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AlarmStep)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

// The anchor: the 20 simulation frame builds alone.
void BM_FrameBuildsOnly(benchmark::State& state) {
  const std::vector<Screen> all = make_screens();
  vexa::collect::CollectState collect;
  for (auto _ : state) {
    for (const Screen& s : all) benchmark::DoNotOptimize(vexa::collect::realtime::sim_screen_status(collect, s, {}));
  }
}
BENCHMARK(BM_FrameBuildsOnly)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf(
        "alarm step (%d screens x %d points, %d rules, active values moving, alarm database file): %.2f ms "
        "(%.2f-%.2f) per cycle; frame builds alone %.2f ms (%.2f-%.2f), ratio %.2f; longest collect-state lock "
        "wait %.3f ms\n",
        kScreens, kUnits * kPointsPerUnit, kTags, r.time("BM_AlarmStep"), r.aggregate("BM_AlarmStep", "min"),
        r.aggregate("BM_AlarmStep", "max"), r.time("BM_FrameBuildsOnly"), r.aggregate("BM_FrameBuildsOnly", "min"),
        r.aggregate("BM_FrameBuildsOnly", "max"), r.ratio("BM_AlarmStep", "BM_FrameBuildsOnly"), g_longest_lock_ms);
  });
}
