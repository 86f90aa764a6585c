// The plug-in catalogue as the plug-in page and the source listing build it
// on every call: 10 local folders of 200 plug-in folders each plus two
// cached indexes of 500 entries each, beside the floor any catalogue pays,
// measured in the same run: listing the same folders with
// std::filesystem::directory_iterator and reading the two cached indexes
// with the JSON core's generic reader. The catalogue's own cost (reading and
// parsing 2000 manifests, judging and merging the entries) is the ratio.
// Each benchmark runs five times by default, interleaved with the other;
// the figures are the medians with their range.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/version.hpp"
#include "vexa-plugins/src/catalogue.hpp"
#include "vexa-plugins/src/local_folders.hpp"
#include "vexa-plugins/src/registry_sources.hpp"

namespace {

namespace fs = std::filesystem;
namespace registry = vexa::plugins::registry;
namespace json = vexa::core::json;

constexpr int kFolders = 10;
constexpr int kPluginsPerFolder = 200;
constexpr int kIndexEntries = 500;

void put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string index_text(std::string_view prefix) {
  std::string entries;
  for (int i = 0; i < kIndexEntries; ++i) {
    entries +=
        fmt::format(R"({}{{"id":"{}-{:03}","name":"插件 {}","description":"从网关读取数据的插件","version":"1.{}.0",)"
                    R"("tags":["modbus","采集","网关"],"author":"Orvanta","zip_url":"pkg/{}-{:03}.zip","sha256":"{}",)"
                    R"("size":123456,"icon_url":"icons/{}.png"}})",
                    i ? "," : "", prefix, i, i, i % 7, prefix, i, std::string(64, 'a'), i);
  }
  return fmt::format(R"({{"schema":1,"name":"{}","plugins":[{}]}})", prefix, entries);
}

// The data folder, written once for the whole program.
struct Catalogue {
  fs::path root = fs::temp_directory_path() / fmt::format("vexa-catalogue-bench-{}", ::getpid());
  fs::path plugins = root / "data" / "plugins";
  std::vector<fs::path> folders;
  std::vector<fs::path> caches;

  Catalogue() {
    fs::remove_all(root);
    ::setenv("VEXA_OFFICIAL_PLUGINS_URL", "https://idx.example/official/index.json", 1);
    for (int f = 0; f < kFolders; ++f) {
      folders.push_back(root / fmt::format("local{:02}", f));
      for (int i = 0; i < kPluginsPerFolder; ++i) {
        put(folders.back() / fmt::format("p{:03}", i) / "plugin.json",
            fmt::format(
                R"({{"id":"loc{}-{:03}","name":"本地 {}","description":"开发中的插件","version":"0.{}.0",)"
                R"("tags":["dev"],"run":{{"command":"bin/p","args":["--stdio"]}},"tools":["read_a","read_b"]}})",
                f, i, i, i % 5));
      }
      if (!registry::add_local_folder(plugins, folders.back().string())) std::abort();
    }
    auto sub = registry::add_source(plugins, "订阅", "https://sub.example/idx/index.json");
    if (!sub) std::abort();
    caches = {registry::cache_path(plugins, "official"), registry::cache_path(plugins, sub->id)};
    put(caches[0], index_text("off"));
    put(caches[1], index_text("sub"));
  }
  ~Catalogue() { fs::remove_all(root); }
};

const Catalogue& data() {
  static const Catalogue c;
  return c;
}

void BM_Catalogue(benchmark::State& state) {
  const Catalogue& c = data();
  const registry::InstalledVersions installed = {{"off-001", "1.0.0"}, {"loc0-001", "0.0.1"}};
  std::size_t entries = 0;
  for (auto _ : state) {
    const auto list = registry::catalogue(c.plugins, installed, vexa::core::kVersion);
    entries = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.SetLabel(fmt::format("{} entries", entries));
}

void BM_ListAndReadAnchor(benchmark::State& state) {
  const Catalogue& c = data();
  for (auto _ : state) {
    std::size_t seen = 0;
    for (const fs::path& folder : c.folders) {
      for (const auto& entry : fs::directory_iterator(folder)) seen += entry.path().native().size();
    }
    for (const fs::path& cache : c.caches) {
      auto bytes = vexa::core::read_file(cache);
      if (!bytes) {
        state.SkipWithError("index does not read");
        return;
      }
      auto value = json::read_bytes<json::Value>(*bytes);
      if (!value) state.SkipWithError("index does not parse");
      benchmark::DoNotOptimize(value);
    }
    benchmark::DoNotOptimize(seen);
  }
}

BENCHMARK(BM_Catalogue)->Unit(benchmark::kMillisecond)->Apply(vexa::bench::with_range);
BENCHMARK(BM_ListAndReadAnchor)->Unit(benchmark::kMillisecond)->Apply(vexa::bench::with_range);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\n%d local folders x %d plug-ins, 2 cached indexes x %d entries:\n", kFolders, kPluginsPerFolder,
                kIndexEntries);
    vexa::bench::print_beside(r, "catalogue", "BM_Catalogue", "listing + generic index read", "BM_ListAndReadAnchor");
  });
}
