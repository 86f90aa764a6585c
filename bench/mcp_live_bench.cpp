// The screen check and the on-demand read through the whole server: POST /mcp
// tools/call round trips on one keep-alive connection (load_client.hpp),
// p50/p99, each beside the same work called directly in the same run, so
// that the cost of the endpoint and the tool envelope shows.
// - BM_CheckTool: vexa_check of a stored 200-unit screen, beside the topology
//   check, the layout and the picture resolution of the parsed screen.
// - BM_ReadOnDemandTool: vexa_read_ondemand of 100 simulated tags, beside
//   runtime::read_tags_on_demand of the same names on the same runtime.
// Ratio lines: medians over three alternating rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "bench/bench_report.hpp"
#include "bench/mcp_beside.hpp"
#include "vexa-collect/src/on_demand.hpp"
#include "vexa-design/src/layout.hpp"
#include "vexa-design/src/topology.hpp"
#include "vexa-design/src/unit_images.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_save.hpp"

namespace {

namespace model = vexa::model;
namespace project = vexa::project;
namespace core = vexa::core;
namespace fs = std::filesystem;
using vexa::bench::calls_beside_direct;
using vexa::bench::must;
using vexa::bench::OurServer;
using vexa::bench::tool_call;

constexpr int kUnits = 200;
constexpr int kTags = 100;

std::string tag_of(int i) { return fmt::format("SIM_{:03}", i); }

void write_project(const fs::path& dir) {
  const project::ProjectStore store{dir};
  std::vector<model::TagDef> tags;
  for (int i = 0; i < kTags; ++i) {
    model::TagDef t;
    t.name = tag_of(i);
    t.channel_id = "sim1";
    tags.push_back(std::move(t));
  }
  must(project::save_tags(store, tags), "tags.json");
  std::filesystem::create_directories(dir / "project");
  std::ofstream(dir / "project/collect.json")
      << R"({"mode":"sim","default_channel_id":"sim1","channels":[{"id":"sim1","name":"仿真","kind":"sim","protocol":"sim"}]})";
  model::Screen screen;
  screen.id = "line-200";
  screen.title = "二百台设备";
  screen.archetype = "process";
  for (int u = 0; u < kUnits; ++u) {
    model::Unit unit;
    unit.id = fmt::format("u{}", u);
    unit.name = u % 3 == 0 ? "进料泵" : (u % 3 == 1 ? "储罐" : "调节阀");
    unit.kind = u % 3 == 0 ? "pump" : (u % 3 == 1 ? "tank" : "valve");
    model::PointDef p;
    p.id = fmt::format("u{}pv", u);
    p.label = "流量";
    p.kind = "analog";
    p.tag = tag_of(u % kTags);
    unit.points = {p};
    screen.units.push_back(std::move(unit));
  }
  for (int u = 1; u < kUnits; ++u) {
    model::Link link;
    link.from = fmt::format("u{}", u - 1);
    link.to = fmt::format("u{}", u);
    screen.links.push_back(std::move(link));
  }
  must(project::save_screen(store, screen), screen.id);
}

fs::path project_dir() { return fs::temp_directory_path() / fmt::format("vexa-mcp-live-bench-{}", ::getpid()); }

void BM_CheckTool(benchmark::State& state) {
  const fs::path dir = project_dir();
  fs::remove_all(dir);
  write_project(dir);
  for (auto _ : state) {
    OurServer ours(dir);
    const model::Screen screen = project::load_screen(*ours.app.state.project, "line-200").value().value();
    calls_beside_direct(state, ours, tool_call("vexa_check", R"({"id":"line-200"})"), "missed_symbols", [&screen] {
      benchmark::DoNotOptimize(vexa::design::topology_check(screen));
      benchmark::DoNotOptimize(vexa::design::layout::layout_screen(screen));
      for (const model::Unit& u : screen.units) benchmark::DoNotOptimize(vexa::design::layout::resolve_unit_image(u));
    });
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_CheckTool)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ReadOnDemandTool(benchmark::State& state) {
  const fs::path dir = project_dir();
  fs::remove_all(dir);
  write_project(dir);
  std::vector<std::string> names;
  std::string listed;
  for (int i = 0; i < kTags; ++i) {
    names.push_back(tag_of(i));
    listed += fmt::format("{}\"{}\"", i ? "," : "", tag_of(i));
  }
  for (auto _ : state) {
    OurServer ours(dir);
    calls_beside_direct(state, ours, tool_call("vexa_read_ondemand", fmt::format(R"({{"tags":[{}]}})", listed)),
                        R"(\"count\": 100)", [&] {
                          benchmark::DoNotOptimize(ours.runtime.block_on(
                              vexa::collect::runtime::read_tags_on_demand(ours.app.state.runtime, names)));
                        });
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ReadOnDemandTool)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The ratios are the counters ratio_p50 and ratio_p99 of each line.
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter&) {});
}
