// The AI client status scan: vexa::server::clients::scan_clients over a home folder in
// which all eleven clients hold the server entry and the three built-in
// skill packs plus the 20 skills of an enabled plug-in (the scan the install
// endpoints make under the write lock, so every project write waits for
// it), beside reading the same eleven configuration files with
// core::read_file and listing the same skill folders, measured in the same
// run. Each benchmark runs five times by default, interleaved with the
// other; the figures are the medians, with the range of the five runs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-server/src/clients/apply.hpp"
#include "vexa-server/src/clients/catalogue.hpp"
#include "vexa-server/src/clients/locations.hpp"
#include "vexa-server/src/clients/skill_packs.hpp"

namespace {

namespace fs = std::filesystem;
namespace clients = vexa::server::clients;

constexpr int kPluginSkills = 20;
constexpr std::string_view kUrl = "http://127.0.0.1:8620/mcp";

void put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The home folder and the server's data directory, installed once.
struct Setup {
  fs::path root = fs::temp_directory_path() / fmt::format("vexa-clients-scan-bench-{}", ::getpid());
  fs::path home = root / "home";
  fs::path data = root / "data";
  std::vector<fs::path> configs;
  std::vector<fs::path> skill_dirs;
  bool ok = true;

  Setup() {
    fs::remove_all(root);
    for (const char* v :
         {"VEXA_CLIENT_HOME", "USERPROFILE", "APPDATA", "LOCALAPPDATA", "CODEX_HOME", "KIMI_CODE_HOME"}) {
      ::unsetenv(v);
    }
    ::setenv("HOME", home.c_str(), 1);
    for (const char* d :
         {".workbuddy", ".codex", ".claude", ".codebuddy", ".commandcode", ".qoder-cn", "AppData/Roaming/Trae CN/User",
          ".kimi-code", ".qwen", ".gemini/config", ".config/opencode"}) {
      fs::create_directories(home / d);
    }
    std::string skills;
    for (int i = 0; i < kPluginSkills; ++i) {
      skills += fmt::format("{}\"skills/s{:02}\"", i ? "," : "", i);
      put(data / "plugins" / "alpha" / "skills" / fmt::format("s{:02}", i) / "SKILL.md",
          fmt::format("# 插件技能 {}\n{}\n", i, std::string(2000, 'x')));
    }
    put(data / "plugins" / "alpha" / "plugin.json",
        fmt::format(R"({{"id":"alpha","name":"演示","description":"一句话","version":"1.0.0","skills":[{}]}})",
                    skills));
    const auto plugin_skills = clients::plugin_skill_dirs(data);
    if (plugin_skills.size() != kPluginSkills) ok = false;
    for (std::string_view id : clients::kClientIds) {
      auto done = clients::apply_client(home, id, kUrl, false, plugin_skills);
      if (!done) {
        std::fprintf(stderr, "install %s: %s\n", std::string(id).c_str(), done.error().message().c_str());
        ok = false;
        continue;
      }
      configs.emplace_back(done->config_path);
      skill_dirs.push_back(*clients::client_skills_dir(home, id));
    }
    skill_dirs.push_back(clients::shared_skills_dir(home));
  }
  ~Setup() { fs::remove_all(root); }
};

const Setup& setup() {
  static const Setup s;
  return s;
}

void BM_ScanClients(benchmark::State& state) {
  const Setup& s = setup();
  if (!s.ok) state.SkipWithError("setup failed");
  for (auto _ : state) {
    auto list = clients::scan_clients(s.home, kUrl, clients::plugin_skill_dirs(s.data));
    if (list.size() != clients::kClientIds.size() || list[0].skills_up_to_date != 3 + kPluginSkills) {
      state.SkipWithError("scan does not see the installed clients");
    }
    benchmark::DoNotOptimize(list);
  }
}

void BM_ReadAndListAnchor(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const fs::path& p : s.configs) bytes += vexa::core::read_file(p).value_or(std::string()).size();
    std::size_t entries = 0;
    for (const fs::path& d : s.skill_dirs) {
      std::error_code ec;
      for (auto it = fs::directory_iterator(d, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++entries;
    }
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(entries);
  }
}

BENCHMARK(BM_ScanClients)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndListAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\n11 clients installed with 3 + %d skill packs, medians (ranges) of the runs:\n", kPluginSkills);
    vexa::bench::print_beside(r, "scan_clients", "BM_ScanClients", "reading the files and listing the folders",
                              "BM_ReadAndListAnchor");
  });
}
