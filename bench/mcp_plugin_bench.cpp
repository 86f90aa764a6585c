// A tool that a plug-in lends, called through the whole server: POST /mcp
// tools/call of plugin__demo__echo round trips on one keep-alive connection
// (load_client.hpp), p50/p99, beside host::call_tool() of the same tool with
// the same arguments called directly on the same server's plug-in host in
// the same run. The plug-in is the tests' plug-in program, whose echo tool
// answers its arguments; the ratio is what the endpoint, the executor and
// the runner (the lending check included) add to the plug-in's round trip.
// Five alternating rounds of each side; the figures are the medians with
// the range of the rounds.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "bench/load_client.hpp"
#include "bench/mcp_beside.hpp"
#include "bench/tag_project.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-plugins/src/supervisor.hpp"
#include "vexa-plugins/src/tool_calls.hpp"

namespace {

namespace fs = std::filesystem;
namespace core = vexa::core;
namespace host = vexa::plugins::host;
namespace j = core::json;

constexpr int kRounds = 5;
constexpr std::string_view kArguments = R"({"n":1,"text":"泵站"})";

using vexa::bench::median;
using vexa::bench::OurServer;

struct Figures {
  double p50 = 0, p50_min = 0, p50_max = 0, p99 = 0;
};
Figures g_ratio;

void write_plugin(const fs::path& data) {
  const fs::path dir = data / "plugins" / "demo";
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "plugin.json")
      << R"({"id":"demo","name":"演示","description":"测速用","version":"1.0.0",)"
         R"("run":{"command":"bin/test_plugin","args":["mcp","tools=echo:ro","no-trace"]},)"
         R"("tools":["echo"]})";
  fs::copy_file(VEXA_TEST_PLUGIN_BIN, dir / "bin" / "test_plugin", fs::copy_options::overwrite_existing);
  fs::permissions(dir / "bin" / "test_plugin", fs::perms::owner_all);
}

double spread(const std::vector<double>& v, bool high) {
  return high ? *std::max_element(v.begin(), v.end()) : *std::min_element(v.begin(), v.end());
}

void BM_LentToolCall(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("vexa-mcp-plugin-bench-{}", ::getpid());
  fs::remove_all(dir);
  write_plugin(dir);
  for (auto _ : state) {
    OurServer ours(dir);
    const auto plugins = ours.app.state.plugins;
    ours.runtime.block_on(host::start_session(plugins, plugins->find_plugin("demo")));
    const std::string request = vexa::bench::tool_call("plugin__demo__echo", kArguments);
    const auto first = vexa::bench::measure_calls(ours.port(), request, true);
    if (first.body.find(R"(\"n\":1)") == std::string::npos ||
        first.body.find(R"("isError":false)") == std::string::npos) {
      state.SkipWithError("the lent tool did not answer as expected");
      ours.runtime.block_on(plugins->shut_down());
      break;
    }
    const j::Value arguments = j::parse_value(kArguments).value();
    auto direct = [&] {
      auto answer =
          ours.runtime.block_on(host::call_tool(plugins, "demo", "echo", arguments, std::chrono::seconds(10)));
      if (!answer) std::abort();
      benchmark::DoNotOptimize(answer);
    };
    std::vector<double> mcp50, mcp99, d50, d99, r50, r99;
    for (int round = 0; round < kRounds; ++round) {
      const auto [p50, p99] = vexa::bench::direct_percentiles(direct);
      const auto o = vexa::bench::measure_calls(ours.port(), request);
      d50.push_back(p50);
      d99.push_back(p99);
      mcp50.push_back(o.p50_us);
      mcp99.push_back(o.p99_us);
      r50.push_back(o.p50_us / p50);
      r99.push_back(o.p99_us / p99);
    }
    ours.runtime.block_on(plugins->shut_down());
    state.counters["mcp_p50_ms"] = median(mcp50) / 1000.0;
    state.counters["mcp_p99_ms"] = median(mcp99) / 1000.0;
    state.counters["direct_p50_ms"] = median(d50) / 1000.0;
    state.counters["direct_p99_ms"] = median(d99) / 1000.0;
    state.counters["ratio_p50"] = median(r50);
    state.counters["ratio_p50_min"] = spread(r50, false);
    state.counters["ratio_p50_max"] = spread(r50, true);
    state.counters["ratio_p99"] = median(r99);
    g_ratio = {median(r50), spread(r50, false), spread(r50, true), median(r99)};
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_LentToolCall)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter&) {
    std::printf(
        "plugin__demo__echo via /mcp / host::call_tool (median of %d rounds): p50 %.2f (range %.2f-%.2f), p99 %.2f\n",
        kRounds, g_ratio.p50, g_ratio.p50_min, g_ratio.p50_max, g_ratio.p99);
  });
}
