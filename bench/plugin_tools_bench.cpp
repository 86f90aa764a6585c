// The plug-in host's per-call work over 50 installed plug-ins whose programs
// reported 30 tools each (half of them read-only), each beside the disk work
// it cannot avoid, measured in the same run:
// - one MCP call's lending work, host::exposed_tools() and
//   host::plugin_exposes_tool() (both load `.settings.json` afresh, which
//   holds an entry with tool overrides for every plug-in), beside one read
//   and parse of the same `.settings.json` with the JSON core's generic
//   reader;
// - host::plugin_views() of the 50 plug-ins, beside store::scan_installed()
//   of the same folder (listing it and reading and parsing the 50
//   manifests).
// Each benchmark runs five times by default, interleaved with the others;
// the figures are the medians with their range.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/installed.hpp"
#include "vexa-plugins/src/plugin_views.hpp"
#include "vexa-plugins/src/tool_calls.hpp"

namespace {

namespace fs = std::filesystem;
namespace core = vexa::core;
namespace host = vexa::plugins::host;
namespace store = vexa::plugins::store;
namespace j = core::json;

constexpr int kPlugins = 50;
constexpr int kTools = 30;

void put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string plugin_id(int p) { return fmt::format("plugin-{:02}", p); }
std::string tool_word(int t) { return fmt::format("read_{:02}", t); }

std::string manifest_text(int p) {
  std::string tools;
  for (int t = 0; t < kTools; ++t) tools += fmt::format(R"({}"{}")", t ? "," : "", tool_word(t));
  return fmt::format(R"({{"id":"{}","name":"插件 {}","description":"读取设备寄存器的插件","version":"1.{}.0",)"
                     R"("tools":[{}],"run":{{"command":"bin/server","args":["--stdio"]}},)"
                     R"("provides":{{"ask":[{{"title":"读一下","sub":"寄存器","prompt":"读取 40001"}}]}}}})",
                     plugin_id(p), p, p % 7, tools);
}

j::Value reported_tool(int t) {
  return j::parse_value(
             fmt::format(R"({{"name":"{}","title":"读取 {}","description":"只读读取设备寄存器 {}",)"
                         R"("inputSchema":{{"type":"object","properties":{{"address":{{"type":"string"}}}}}},)"
                         R"("annotations":{{"readOnlyHint":{}}}}})",
                         tool_word(t), t, t, t % 2 == 0 ? "true" : "false"))
      .value();
}

// `.settings.json` with every plug-in enabled and two tool overrides each.
std::string settings_text() {
  std::string plugins;
  for (int p = 0; p < kPlugins; ++p) {
    plugins += fmt::format(R"({}"{}":{{"enabled":true,"tools":{{"{}":false,"{}":true}}}})", p ? "," : "", plugin_id(p),
                           tool_word(0), tool_word(1));
  }
  return fmt::format(R"({{"plugins":{{{}}}}})", plugins);
}

// The data folder and the host over it, made once for the whole program.
struct Fixture {
  fs::path root = fs::temp_directory_path() / fmt::format("vexa-plugin-tools-bench-{}", ::getpid());
  core::AsyncRuntime runtime{1, 2};
  std::shared_ptr<host::PluginHost> plugins;

  Fixture() {
    fs::remove_all(root);
    for (int p = 0; p < kPlugins; ++p) put(root / "plugins" / plugin_id(p) / "plugin.json", manifest_text(p));
    put(root / "plugins" / store::kSettingsFile, settings_text());
    host::HostContext context;
    context.blocking = runtime.blocking();
    context.io = runtime.executor();
    plugins = host::new_host(root, "1.0.0", std::move(context));
    std::vector<j::Value> tools;
    for (int t = 0; t < kTools; ++t) tools.push_back(reported_tool(t));
    for (const auto& entry : plugins->entries()) {
      if (entry->load_error()) std::fprintf(stderr, "%s: %s\n", entry->id().c_str(), entry->load_error()->c_str());
      entry->status().update([&](host::ProcessStatus& s) {
        s.tools = tools;
        s.state = host::PluginState::kRunning;
      });
    }
  }
  ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// One MCP call: the lent list, then the check of the called tool.
void BM_ExposedToolsAndCheck(benchmark::State& state) {
  const host::PluginHost& plugins = *fixture().plugins;
  const std::string last = plugin_id(kPlugins - 1);
  const std::string tool = tool_word(kTools - 2);
  for (auto _ : state) {
    const std::vector<host::ExposedTool> lent = host::exposed_tools(plugins);
    if (lent.size() != static_cast<std::size_t>(kPlugins * kTools / 2)) {
      state.SkipWithError(fmt::format("{} tools lent", lent.size()).c_str());
      break;
    }
    if (!host::plugin_exposes_tool(plugins, last, tool)) state.SkipWithError("the tool is not lent");
    benchmark::DoNotOptimize(lent);
  }
}

// The floor: one read and parse of the same settings file.
void BM_SettingsReadAnchor(benchmark::State& state) {
  const fs::path file = fixture().root / "plugins" / store::kSettingsFile;
  for (auto _ : state) {
    auto text = core::read_file(file);
    if (!text) state.SkipWithError("read failed");
    auto value = j::parse_value(*text);
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
}

void BM_PluginViews(benchmark::State& state) {
  const host::PluginHost& plugins = *fixture().plugins;
  for (auto _ : state) {
    const std::vector<host::PluginView> views = host::plugin_views(plugins);
    if (views.size() != static_cast<std::size_t>(kPlugins)) state.SkipWithError("wrong view count");
    benchmark::DoNotOptimize(views);
  }
}

// The floor: the folder listed and the manifests read and parsed.
void BM_ScanInstalledAnchor(benchmark::State& state) {
  const store::PluginPaths paths = fixture().plugins->paths();
  for (auto _ : state) {
    const std::vector<store::InstalledDir> dirs = store::scan_installed(paths);
    if (dirs.size() != static_cast<std::size_t>(kPlugins)) state.SkipWithError("wrong folder count");
    benchmark::DoNotOptimize(dirs);
  }
}

BENCHMARK(BM_ExposedToolsAndCheck)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsReadAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PluginViews)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanInstalledAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\n%d plug-ins x %d reported tools, medians of the runs (range):\n", kPlugins, kTools);
    const auto beside = [&](const char* what, const char* value, const char* anchor_what, const char* anchor) {
      std::printf("  %s %.3f ms (%.3f-%.3f), %s %.3f ms (%.3f-%.3f), ratio %.2f\n", what, r.time(value),
                  r.aggregate(value, "min"), r.aggregate(value, "max"), anchor_what, r.time(anchor),
                  r.aggregate(anchor, "min"), r.aggregate(anchor, "max"), r.ratio(value, anchor));
    };
    beside("exposed_tools + plugin_exposes_tool", "BM_ExposedToolsAndCheck", "one read and parse of .settings.json",
           "BM_SettingsReadAnchor");
    beside("plugin_views", "BM_PluginViews", "scan_installed", "BM_ScanInstalledAnchor");
  });
}
