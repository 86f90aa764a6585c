// The alarm step of a collection cycle with alarm notification on, its one
// webhook receiver never answering, beside the same step without
// notification: 20 screens of 100 points, 2,000 rules, 100 of them raising
// or recovering in every cycle (so that every pass decides messages and
// stores them in the outbox). Both run five times, interleaved; prints their
// medians with ranges and the ratio, and the machine's load.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-http/tests/fake_http_server.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-server/src/notify/notifier.hpp"

namespace {

namespace fs = std::filesystem;
using vexa::model::Screen;

constexpr int kTags = 2000;
constexpr int kToggled = 100;
const int kCalcTags = vexa::bench::calc_count(kTags);

class Project final : public vexa::project::ProjectSource {
 public:
  Project() {
    vexa::project::ProjectValues values;
    values.screens = vexa::bench::make_screens(kTags);
    screens_ = values.screens;
    values.tags = vexa::bench::make_tags(kTags);
    snapshot_ = vexa::project::snapshot_of(std::move(values), 1);
  }
  std::shared_ptr<const vexa::project::ProjectSnapshot> snapshot() const override { return snapshot_; }
  const std::vector<Screen>& screens() const { return screens_; }

 private:
  std::vector<Screen> screens_;
  std::shared_ptr<const vexa::project::ProjectSnapshot> snapshot_;
};

std::vector<vexa::model::AlarmRule> make_rules() {
  std::vector<vexa::model::AlarmRule> rules;
  for (int i = 0; i < kTags - kCalcTags; ++i) {
    vexa::model::AlarmRule r;
    r.id = fmt::format("r{:04}", i);
    r.name = fmt::format("规则{}", i);
    r.tag = fmt::format("T{:05}", i);
    r.threshold = 10;
    r.severity = static_cast<vexa::model::AlarmSeverity>(i % 4);
    rules.push_back(std::move(r));
  }
  return rules;
}

void run_passes(benchmark::State& state, bool notify) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("vexa-notify-bench-{}-{}", ::getpid(), notify);
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  auto store = vexa::alarm::engine::open_alarm_store(dir / "data" / "alarms.sqlite");
  auto engine = vexa::alarm::engine::AlarmEngine::load(std::move(store.value()));
  auto project = std::make_shared<Project>();
  vexa::core::AsyncRuntime async(1, 2);
  auto rt = std::make_shared<vexa::collect::Runtime>(dir, project, vexa::collect::RuntimeClock{}, async.blocking(),
                                                     nullptr, std::move(engine.value()));
  // The receiver takes the connection and never answers.
  vexa::testing::FakeHttpServer silent;
  vexa::testing::FakeAnswer never;
  never.head_delay = std::chrono::minutes(10);
  silent.on("/hook", never);
  std::shared_ptr<vexa::server::notify::Notifier> notifier;
  if (notify) {
    std::FILE* f = std::fopen((dir / "notify.json").c_str(), "w");
    std::fputs(
        fmt::format(
            R"({{"channels":[{{"id":"hook","kind":"webhook","url":"{}","timeout_ms":60000}}],)"
            R"("routes":[{{"id":"all","channels":["hook"],"events":["raised","recovered"],"max_per_minute":10000}}]}})",
            silent.url("/hook"))
            .c_str(),
        f);
    std::fclose(f);
    vexa::server::notify::NotifierOptions o;
    o.data_dir = dir;
    o.outbox_path = (dir / "data" / "notify_outbox.sqlite").string();
    o.http = vexa::http::make_http_client(vexa::core::BlockingPool{}).value();
    o.now_ms = [] { return vexa::core::unix_ms(std::chrono::system_clock::now()); };
    notifier = std::make_shared<vexa::server::notify::Notifier>(std::move(o));
    rt->alarms.set_pass_listener(
        [n = notifier](auto active, std::int64_t now_ms) { n->on_pass(std::move(active), now_ms); });
  }
  const std::vector<vexa::collect::ScreenSnapshot> built =
      async.block_on(vexa::collect::runtime::collect_cycle(rt, project->screens(), false)).value();
  const auto snapshot = project->snapshot();
  const std::span<const vexa::model::TagDef> tags = snapshot->tags().value();
  const std::vector<vexa::model::AlarmRule> rules = make_rules();
  const auto& shared = snapshot->screens.value();
  int cycles = 0;
  const auto move_values = [&] {
    const bool high = ++cycles % 2 == 0;
    rt->live.update([&](vexa::collect::CollectState& s) {
      for (int i = 0; i < kTags - kCalcTags; ++i) {
        const std::string name = fmt::format("T{:05}", i);
        const double value = i < kToggled ? (high ? 40.0 : 5.0) : (i % 2 == 0 ? 40.0 : 5.0);
        s.live.insert_or_assign(
            name, vexa::collect::LiveSample{name, vexa::model::PointValue(value), vexa::model::Quality::kGood, {}, {}});
      }
    });
  };
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<vexa::collect::ScreenSnapshot> frames = built;
    move_values();
    state.ResumeTiming();
    const vexa::collect::CycleFrames cycle{&shared, &frames, snapshot};
    auto pass = async.block_on(vexa::collect::runtime::evaluate_alarms(rt, tags, rules, cycle));
    benchmark::DoNotOptimize(pass);
  }
  rt->alarms.set_pass_listener({});
  notifier.reset();
  rt.reset();
  fs::remove_all(dir);
}

void BM_PassNotifying(benchmark::State& state) { run_passes(state, true); }
BENCHMARK(BM_PassNotifying)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

// The anchor: the same passes without notification.
void BM_PassAlone(benchmark::State& state) { run_passes(state, false); }
BENCHMARK(BM_PassAlone)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    vexa::bench::print_beside(r, "alarm pass with notification (receiver never answers, 100 events a pass)",
                              "BM_PassNotifying", "without notification", "BM_PassAlone");
    std::fflush(stdout);
    std::system("uptime");
  });
}
