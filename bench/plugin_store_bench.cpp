// The plug-in store's folder work and manifest rules, each beside the floor
// it cannot beat, measured in the same run:
// - walk_tree then fingerprint_folder (what validation and an install plan
//   do) over a plug-in of 2000 files and 100 MiB in 20 folders, beside
//   reading the same files whole with core::read_file (any walk that hashes
//   every byte reads them all);
// - manifest::check of a manifest with 200 tools and a driver of 50
//   connection parameters, beside manifest::parse of the same text (the
//   rules' own cost is the ratio above 1).
// Each benchmark runs five times by default, interleaved with the others;
// the figures are the medians.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/version.hpp"
#include "vexa-plugins/src/folder_walk.hpp"
#include "vexa-plugins/src/manifest.hpp"
#include "vexa-plugins/src/rules.hpp"

namespace {

namespace fs = std::filesystem;
namespace store = vexa::plugins::store;
namespace manifest = vexa::plugins::manifest;

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr std::size_t kFileBytes = 52'428;  // 2000 of them stay within 100 MiB
constexpr int kTools = 200;
constexpr int kParams = 50;

// The plug-in folder, written once for the whole program.
struct PluginFolder {
  fs::path dir = fs::temp_directory_path() / fmt::format("vexa-plugin-bench-{}", ::getpid());
  std::vector<fs::path> files;

  PluginFolder() {
    fs::remove_all(dir);
    std::string content(kFileBytes, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + 7);
    for (int f = 0; f < kFolders; ++f) {
      const fs::path sub = dir / fmt::format("lib{:02}", f);
      fs::create_directories(sub);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        files.push_back(sub / fmt::format("module_{:03}.py", i));
        std::ofstream(files.back(), std::ios::binary) << content;
      }
    }
  }
  ~PluginFolder() { fs::remove_all(dir); }
};

const PluginFolder& folder() {
  static const PluginFolder f;
  return f;
}

std::string manifest_text() {
  std::string tools;
  for (int i = 0; i < kTools; ++i) tools += fmt::format("{}\"read_point_{}\"", i ? "," : "", i);
  std::string params;
  for (int i = 0; i < kParams; ++i) {
    params += fmt::format(
        R"({}{{"key":"param_{}","label":"参数 {}","type":"{}","required":{},"default":{},"values":["a","b"],)"
        R"("min":0,"max":65535,"hint":"连接参数说明"}})",
        i ? "," : "", i, i, i % 2 ? "int" : "enum", i % 3 == 0 ? "true" : "false", i);
  }
  return fmt::format(
      R"({{"id":"modbus-bridge","name":"Modbus 采集","description":"从 Modbus 网关读取寄存器","version":"1.4.2",)"
      R"("run":{{"command":"bin/bridge","args":["--stdio"],"env":{{"BRIDGE_MODE":"read"}}}},)"
      R"("tools":[{}],"requires":["python3"],"data_access":["tags"],)"
      R"("provides":{{"driver":{{"protocol":"modbus-tcp","probe":"read_point_0","read":"read_point_1",)"
      R"("protocol_meta":{{"protocol":"modbus-tcp","display_name":"Modbus TCP","conn_params":[{}],)"
      R"("data_types":["float","int","bool"]}}}}}}}})",
      tools, params);
}

void BM_WalkAndFingerprint(benchmark::State& state) {
  const PluginFolder& f = folder();
  for (auto _ : state) {
    auto tree = store::walk_tree(f.dir);
    auto print = store::fingerprint_folder(f.dir);
    if (!tree || !print) state.SkipWithError("walk failed");
    benchmark::DoNotOptimize(print);
  }
}

void BM_ReadFilesAnchor(benchmark::State& state) {
  const PluginFolder& f = folder();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const fs::path& p : f.files) {
      auto content = vexa::core::read_file(p);
      if (!content) state.SkipWithError("read failed");
      bytes += content ? content->size() : 0;
    }
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_Check(benchmark::State& state) {
  // The manifest's own folder: its program is the one file the rules look at.
  const fs::path dir = fs::temp_directory_path() / fmt::format("vexa-manifest-bench-{}", ::getpid());
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "bridge") << "#!/bin/sh\n";
  auto m = manifest::parse(manifest_text());
  if (!m) {
    state.SkipWithError(m.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    const manifest::CheckReport report = manifest::check(*m, dir, vexa::core::kVersion);
    if (!report.errors.empty()) state.SkipWithError(report.errors.front().c_str());
    benchmark::DoNotOptimize(report);
  }
  fs::remove_all(dir);
}

void BM_ParseAnchor(benchmark::State& state) {
  const std::string text = manifest_text();
  for (auto _ : state) benchmark::DoNotOptimize(manifest::parse(text));
  state.SetLabel(fmt::format("{} bytes", text.size()));
}

BENCHMARK(BM_WalkAndFingerprint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFilesAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\n%d files, %.1f MiB: walk_tree + fingerprint_folder %.1f ms, read_file of each %.1f ms, ratio %.2f\n",
                kFolders * kFilesPerFolder, kFolders * kFilesPerFolder * kFileBytes / 1048576.0,
                r.time("BM_WalkAndFingerprint"), r.time("BM_ReadFilesAnchor"),
                r.ratio("BM_WalkAndFingerprint", "BM_ReadFilesAnchor"));
    std::printf("%d tools, %d driver parameters: manifest::check %.1f us, manifest::parse %.1f us, ratio %.2f\n",
                kTools, kParams, r.time("BM_Check"), r.time("BM_ParseAnchor"), r.ratio("BM_Check", "BM_ParseAnchor"));
  });
}
