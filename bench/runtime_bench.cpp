// The collection loop's pass over a project kept by the real file store:
// 20 screens of 100 points and a tag table (95% io tags, 5% calculated ones)
// written to a temporary data directory with the store's savers and read
// through the store's snapshot, as the server reads it. A pass is what the
// loop does each time it wakes: it takes the project (the identity check of
// every file), builds the working set, computes the calculated values,
// builds, stores and publishes the 20 frames, and runs the alarm pass over
// the project's alarm rules (one on each of the 2,000 tags the points bind,
// a quarter of them firing: the share that fired is printed) on an alarm
// database file. Cases: simulation mode at 2,000, 5,000 and
// 20,000 tags, and channel mode at 2,000 tags with the io tags on one
// gateway channel read from the loopback fake gateway. Every benchmark runs
// five times, interleaved with the others and with the anchor, the 20
// simulation frame builds alone; prints the medians with their ranges, each
// pass's ratio to the anchor, and the project files the store opened per
// pass; for the simulation passes and the anchor also the process's CPU
// time and its ratio.
// The driver case: channel mode at 2,000 tags with the io tags spread over
// 20 driver channels (polled every 100 ms) of one driver plug-in, the tests'
// plug-in program run by the real plug-in host; its pass (every channel
// read, as a 100 ms cycle reads them when all are due) is printed beside the
// same 20 read calls made directly through the host in the same run, so the
// ratio is the runtime's own cost on top of the plug-in.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "bench/bench_report.hpp"
#include "bench/runtime_project.hpp"
#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/driver_channel.hpp"
#include "vexa-collect/src/screen_status.hpp"
#include "vexa-collect/tests/fake_gateway.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-project/src/project_save.hpp"
#include "vexa-alarm/src/alarm_store.hpp"
#include "vexa-alarm/src/engine.hpp"

namespace {

namespace fs = std::filesystem;
using vexa::model::Screen;

using vexa::bench::calc_count;
using vexa::bench::kPointsPerUnit;
using vexa::bench::kScreens;
using vexa::bench::kUnits;
using vexa::bench::make_screens;
using vexa::bench::make_tags;

// Every kFiringEvery-th rule fires: its threshold lies below every value
// a source gives; the others' lie above every one.
constexpr int kFiringEvery = 4;
constexpr double kFiringThreshold = -1'000;
constexpr double kQuietThreshold = 1'000'000;

// A high rule on each tag that the screens bind (T00000 to T01999, or all
// io tags when there are fewer); one in kFiringEvery fires.
std::vector<vexa::model::AlarmRule> alarm_rules(int tags) {
  std::vector<vexa::model::AlarmRule> rules;
  const int bound = std::min(kScreens * kUnits * kPointsPerUnit, tags - calc_count(tags));
  for (int i = 0; i < bound; ++i) {
    vexa::model::AlarmRule r;
    r.id = fmt::format("r{:05}", i);
    r.name = fmt::format("测点{}高", i);
    r.tag = fmt::format("T{:05}", i);
    r.threshold = i % kFiringEvery == 0 ? kFiringThreshold : kQuietThreshold;
    r.deadband = 1;
    rules.push_back(std::move(r));
  }
  return rules;
}

// A data directory of its own with the project written by the store,
// removed at the end.
class StoredProject {
 public:
  // `edit` changes the tag table before it is written.
  explicit StoredProject(int tags, const std::function<void(std::vector<vexa::model::TagDef>&)>& edit = {})
      : dir_(fs::temp_directory_path() / fmt::format("runtime-bench-{}-{}", ::getpid(), tags)), store_(dir_) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const Screen& s : make_screens(tags)) {
      if (auto saved = vexa::project::save_screen(store_, s); !saved) refuse(saved.error());
    }
    std::vector<vexa::model::TagDef> table = make_tags(tags);
    if (edit) edit(table);
    if (auto saved = vexa::project::save_tags(store_, table); !saved) refuse(saved.error());
    if (auto saved = vexa::project::save_alarm_rules(store_, alarm_rules(tags)); !saved) refuse(saved.error());
  }
  ~StoredProject() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  void refuse(const vexa::core::Error& error) {
    if (ok_) std::fprintf(stderr, "writing the project failed: %s\n", error.message().c_str());
    ok_ = false;
  }
  const fs::path& dir() const { return dir_; }
  std::shared_ptr<const vexa::project::ProjectSource> source() const { return vexa::project::store_source(store_); }

 private:
  fs::path dir_;
  vexa::project::ProjectStore store_;
  bool ok_ = true;
};

// The server's engine: over the alarm database file of the data directory.
vexa::alarm::engine::AlarmEngine file_engine(const fs::path& data_dir) {
  auto store = vexa::alarm::engine::open_alarm_store(vexa::alarm::engine::alarm_database_path(data_dir));
  if (!store) throw std::runtime_error(store.error().full());
  auto loaded = vexa::alarm::engine::AlarmEngine::load(std::move(*store));
  if (!loaded) throw std::runtime_error(loaded.error().full());
  return std::move(*loaded);
}

struct PassFigures {
  double files_per_pass = 0;
  std::size_t active_alarms = 0;  // after the last pass
};
std::map<std::string, PassFigures> g_figures;

// Runs loop passes of `rt`. The untimed ones before load the project, and
// again the files that were written shortly before they were read (the
// store reads those once more) and the defaults the first pass stored.
void run_passes(benchmark::State& state, const std::string& name, const std::shared_ptr<vexa::collect::Runtime>& rt,
                vexa::core::AsyncRuntime& async) {
  for (int settle = 0; settle < 2; ++settle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    async.block_on(vexa::collect::runtime::collect_now(rt));
  }
  const std::uint64_t before = vexa::project::files_read();
  long passes = 0;
  for (auto _ : state) {
    async.block_on(vexa::collect::runtime::collect_now(rt));
    ++passes;
  }
  const double files = static_cast<double>(vexa::project::files_read() - before) / static_cast<double>(passes);
  g_figures[name].files_per_pass = files;
  state.counters["project_files_opened_per_pass"] = files;
  g_figures[name].active_alarms = vexa::collect::runtime::active_alarms(*rt).size();
  state.counters["active_alarms"] = static_cast<double>(g_figures[name].active_alarms);
}

void loop_pass_sim(benchmark::State& state, int tags) {
  StoredProject project(tags);
  if (!project.ok()) {
    state.SkipWithError("the project could not be written");
    return;
  }
  vexa::core::AsyncRuntime async(1, 1);
  auto rt = std::make_shared<vexa::collect::Runtime>(project.dir(), project.source(), vexa::collect::RuntimeClock{},
                                                     async.blocking(), nullptr, file_engine(project.dir()));
  run_passes(state, fmt::format("sim/{}", tags), rt, async);
}
void BM_LoopPassSim2000(benchmark::State& state) { loop_pass_sim(state, 2000); }
void BM_LoopPassSim5000(benchmark::State& state) { loop_pass_sim(state, 5000); }
void BM_LoopPassSim20000(benchmark::State& state) { loop_pass_sim(state, 20000); }
BENCHMARK(BM_LoopPassSim2000)->Apply(vexa::bench::with_range)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopPassSim5000)->Apply(vexa::bench::with_range)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopPassSim20000)->Apply(vexa::bench::with_range)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The gateway's answer: a value for every io tag.
std::string gateway_answer(int tags) {
  std::string body = R"({"tagDatas":{)";
  for (int i = 0; i < tags - calc_count(tags); ++i)
    body += fmt::format(R"({}"T{:05}":{}.5)", i == 0 ? "" : ",", i, i % 97);
  return body + "}}";
}

void BM_LoopPassChannel(benchmark::State& state) {
  constexpr int kTags = 2000;
  vexa::testing::FakeGateway gateway;
  gateway.answer(vexa::collect::zentra_paths::kRead, gateway_answer(kTags));
  StoredProject project(kTags);
  if (!project.ok()) {
    state.SkipWithError("the project could not be written");
    return;
  }
  vexa::core::AsyncRuntime async(1, 2);
  auto rt = std::make_shared<vexa::collect::Runtime>(project.dir(), project.source(), vexa::collect::RuntimeClock{},
                                                     async.blocking(), nullptr, file_engine(project.dir()));
  vexa::model::ChannelConfig channel;
  channel.id = "gw";
  channel.name = "一号网关";
  channel.kind = vexa::model::ChannelKind::kZentra;
  vexa::core::json::Object params;
  params.insert_or_assign("base_url", vexa::core::json::Value(gateway.url()));
  channel.params = std::move(params);
  vexa::model::CollectConfig config;
  config.channels = {channel};
  auto normalised = vexa::model::normalize_collect_config(std::move(config));
  if (!normalised) {
    state.SkipWithError("the channel configuration was refused");
    return;
  }
  rt->config.set(std::move(*normalised));
  const std::size_t requests = gateway.count(vexa::collect::zentra_paths::kRead);
  run_passes(state, "channel/2000", rt, async);
  const auto frame = rt->live.latest_frame("line-00");
  if (!frame || !frame->comm.online) state.SkipWithError("the gateway channel was not online");
  state.counters["gateway_requests_per_pass"] =
      static_cast<double>(gateway.count(vexa::collect::zentra_paths::kRead) - requests) /
      static_cast<double>(state.iterations() + 1);
}
BENCHMARK(BM_LoopPassChannel)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

constexpr int kDriverChannels = 20;
constexpr int kDriverTags = 2000;
std::string driver_channel_id(int i) { return fmt::format("drv{:02}", i % kDriverChannels); }

// The io tags spread over the driver channels.
void spread_over_drivers(std::vector<vexa::model::TagDef>& tags) {
  int i = 0;
  for (vexa::model::TagDef& t : tags) {
    if (t.kind == vexa::model::TagKind::kIo) t.channel_id = driver_channel_id(i++);
  }
}

// The data directory of the driver case: the project, and the driver
// plug-in "drv" run by the tests' plug-in program.
struct DriverSetup {
  StoredProject project{kDriverTags, spread_over_drivers};
  vexa::core::AsyncRuntime async{1, 2};
  std::shared_ptr<vexa::plugins::host::PluginHost> host;
  std::vector<vexa::model::ChannelConfig> channels;

  DriverSetup() {
    std::signal(SIGPIPE, SIG_IGN);
    const fs::path dir = project.dir() / "plugins" / "drv";
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "plugin.json")
        << R"({"id":"drv","name":"驱动","description":"测试驱动","version":"1.0.0","tools":["probe","read"],)"
           R"("run":{"command":"bin/test_plugin","args":["mcp","tools=probe,read","no-trace"]},)"
           R"("provides":{"driver":{"protocol":"demo","probe":"probe","read":"read",)"
           R"("protocol_meta":{"protocol":"demo","display_name":"演示"}}}})";
    fs::copy_file(VEXA_TEST_PLUGIN_BIN, dir / "bin" / "test_plugin", fs::copy_options::overwrite_existing);
    fs::permissions(dir / "bin" / "test_plugin", fs::perms::owner_all);
    vexa::plugins::host::HostContext context;
    context.blocking = async.blocking();
    context.io = async.executor();
    host = vexa::plugins::host::new_host(project.dir(), "1.0.0", std::move(context));
    for (int i = 0; i < kDriverChannels; ++i) {
      vexa::model::ChannelConfig c;
      c.id = driver_channel_id(i);
      c.name = fmt::format("{}号 PLC", i);
      c.kind = vexa::model::ChannelKind::kPluginDriver;
      c.plugin_id = "drv";
      c.protocol = "demo";
      c.default_poll_ms = 100;
      channels.push_back(std::move(c));
    }
  }
  ~DriverSetup() { async.block_on(host->shut_down()); }
};

void BM_LoopPassDriver(benchmark::State& state) {
  DriverSetup setup;
  if (!setup.project.ok()) {
    state.SkipWithError("the project could not be written");
    return;
  }
  auto rt = std::make_shared<vexa::collect::Runtime>(setup.project.dir(), setup.project.source(),
                                                     vexa::collect::RuntimeClock{}, setup.async.blocking(), setup.host);
  vexa::model::CollectConfig config;
  config.channels = setup.channels;
  auto normalised = vexa::model::normalize_collect_config(std::move(config));
  if (!normalised) {
    state.SkipWithError("the channel configuration was refused");
    return;
  }
  rt->config.set(std::move(*normalised));
  run_passes(state, "driver/2000", rt, setup.async);
  const auto frame = rt->live.latest_frame("line-00");
  if (!frame || !frame->comm.online) state.SkipWithError("the driver channels were not online");
}
BENCHMARK(BM_LoopPassDriver)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

// The anchor of the driver case: one read call per channel with the same
// tags, straight through the host.
void BM_DriverCallsDirect(benchmark::State& state) {
  DriverSetup setup;
  const std::vector<vexa::model::TagDef> tags = [] {
    std::vector<vexa::model::TagDef> t = make_tags(kDriverTags);
    spread_over_drivers(t);
    return t;
  }();
  std::vector<vexa::core::json::Value> arguments;
  for (const vexa::model::ChannelConfig& c : setup.channels) {
    std::vector<std::string> names;
    for (const vexa::model::TagDef& t : tags) {
      if (t.channel_id == c.id) names.push_back(t.name);
    }
    arguments.push_back(vexa::collect::driver_read_arguments(c.params, names, tags));
  }
  vexa::collect::PluginHost& seam = *setup.host;
  const auto round = [&]() -> vexa::asio::awaitable<bool> {
    bool ok = true;
    for (const vexa::core::json::Value& args : arguments) {
      auto result = co_await seam.call_tool("drv", "read", args, std::chrono::milliseconds(2500));
      ok = ok && result.has_value();
    }
    co_return ok;
  };
  if (!setup.async.block_on(round())) state.SkipWithError("a read call failed");
  for (auto _ : state) {
    if (!setup.async.block_on(round())) state.SkipWithError("a read call failed");
  }
}
BENCHMARK(BM_DriverCallsDirect)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

// The anchor: the 20 simulation frame builds alone.
void BM_FrameBuildsOnly(benchmark::State& state) {
  const std::vector<Screen> all = make_screens(2000);
  vexa::collect::CollectState collect;
  for (auto _ : state) {
    for (const Screen& s : all) benchmark::DoNotOptimize(vexa::collect::realtime::sim_screen_status(collect, s, {}));
  }
}
BENCHMARK(BM_FrameBuildsOnly)->Apply(vexa::bench::with_range)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    const char* anchor = "BM_FrameBuildsOnly";
    const auto line = [&](const std::string& bench, const std::string& key, const char* mode, int tags,
                          const char* goal) {
      std::printf(
          "loop pass (%s, %d screens x %d points, %d tags, %zu alarm rules, file store): %.2f ms (%.2f-%.2f) per "
          "pass; frame builds alone %.2f ms (%.2f-%.2f), ratio %.2f (goal %s); project files opened per pass "
          "%.2f\n",
          mode, kScreens, kUnits * kPointsPerUnit, tags, alarm_rules(tags).size(), r.time(bench),
          r.aggregate(bench, "min"), r.aggregate(bench, "max"), r.time(anchor), r.aggregate(anchor, "min"),
          r.aggregate(anchor, "max"), r.ratio(bench, anchor), goal, g_figures[key].files_per_pass);
      const std::size_t rules = alarm_rules(tags).size();
      if (r.time(bench) > 0) {
        std::printf("  alarm rules firing: %zu of %zu (%.0f %%, one in %d set to fire)\n", g_figures[key].active_alarms,
                    rules, rules > 0 ? 100.0 * static_cast<double>(g_figures[key].active_alarms) / rules : 0.0,
                    kFiringEvery);
      }
      // The process's CPU time beside the wall clock: on a loaded machine a
      // pass that hands its work between threads also waits for them to run.
      const double cpu = r.cpu_aggregate(bench, "median");
      const double anchor_cpu = r.cpu_aggregate(anchor, "median");
      if (cpu > 0 && anchor_cpu > 0) {
        std::printf(
            "  CPU time of the process: %.2f ms (%.2f-%.2f) per pass, frame builds alone %.2f ms (%.2f-%.2f), "
            "ratio %.2f\n",
            cpu, r.cpu_aggregate(bench, "min"), r.cpu_aggregate(bench, "max"), anchor_cpu,
            r.cpu_aggregate(anchor, "min"), r.cpu_aggregate(anchor, "max"), cpu / anchor_cpu);
      }
    };
    line("BM_LoopPassSim2000", "sim/2000", "sim", 2000, "<= 1.5");
    line("BM_LoopPassSim5000", "sim/5000", "sim", 5000, "none");
    line("BM_LoopPassSim20000", "sim/20000", "sim", 20000, "<= 2");
    line("BM_LoopPassChannel", "channel/2000", "channel, fake gateway", 2000, "none");
    if (r.time("BM_LoopPassDriver") > 0) {
      vexa::bench::print_beside(r, "loop pass (channel, 20 driver channels of test_plugin, 2000 tags)",
                                "BM_LoopPassDriver", "the same 20 read calls direct", "BM_DriverCallsDirect");
    }
  });
}
