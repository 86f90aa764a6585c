// The download of a 100 MiB plug-in package from a source (the largest an
// index entry may announce) from the loopback fake server:
// registry::download_package (the lookup in the cached index, the transfer
// held in memory, size, SHA-256 and "PK" checks, the pruning and the two
// atomic writes), beside the same bytes fetched through the same kind of
// client with a body sink that only counts them. The difference is the cost
// of holding, checking and storing the package. Beside the time, the peak of
// the C++ heap during one download (the package is held whole, so about
// 100 MiB is expected; the sink holds none). Five interleaved runs; medians
// with their range.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "bench/heap_count.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-http/tests/fake_http_server.hpp"
#include "vexa-plugins/src/package_download.hpp"
#include "vexa-plugins/src/publisher_keys.hpp"
#include "vexa-plugins/src/registry_client.hpp"
#include "vexa-plugins/src/registry_sync.hpp"

namespace {

namespace core = vexa::core;
namespace http = vexa::http;
namespace registry = vexa::plugins::registry;
namespace fs = std::filesystem;

constexpr std::size_t kPackageBytes = std::size_t{100} << 20;
constexpr std::string_view kSeed = "3c5e7a9b1d2f4a6c8e0b2d4f6a8c0e1f3a5b7c9d1e2f4a6b8c0d2e4f6a8b0c1d";

std::int64_t g_download_peak = 0;
std::int64_t g_sink_peak = 0;

// The server with the signed official index and its package, the plug-ins
// folder with that index cached, and the registry's pools; made once.
struct Setup {
  core::AsyncRuntime runtime{1, 2};
  vexa::testing::FakeHttpServer server;
  std::string package;
  fs::path plugins;
  registry::RegistryIo io;

  Setup() : package(kPackageBytes, '\0') {
    package[0] = 'P';
    package[1] = 'K';
    for (std::size_t i = 2; i < package.size(); ++i) package[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string index =
        fmt::format(R"({{"schema":1,"name":"基准源","plugins":[{{"id":"big","name":"大插件","version":"1.0.0",)"
                    R"("zip_url":"packages/big.zip","sha256":"{}","size":{}}}]}})",
                    core::sha256_hex(package), package.size());
    const std::string seed = *core::hex_decode(kSeed);
    server.on("/orvanta/plugins/index.json", vexa::testing::FakeAnswer{.body = index});
    server.on("/orvanta/plugins/index.json.sig",
              vexa::testing::FakeAnswer{.body = core::hex_encode(*core::ed25519_sign(
                                            seed, std::string(vexa::plugins::host::kPluginIndexTag) + index))});
    server.on("/orvanta/plugins/packages/big.zip", vexa::testing::FakeAnswer{.body = package});
    ::setenv(std::string(registry::kOfficialUrlEnv).c_str(), server.url("/orvanta/plugins/index.json").c_str(), 1);
    plugins = fs::temp_directory_path() / fmt::format("vexa-download-bench-{}", ::getpid());
    io.blocking = runtime.blocking();
    io.outward = runtime.outward();
    io.index_keys = {core::hex_encode(*core::ed25519_public_key(seed))};
    io.environment = [](std::string_view) { return std::optional<std::string>(); };
    const auto sources = runtime.block_on(registry::sync_sources(plugins, true, io));
    if (sources.at(0).last_error) std::fprintf(stderr, "index refresh failed: %s\n", sources.at(0).last_error->c_str());
  }
  ~Setup() { fs::remove_all(plugins); }
};

Setup& setup() {
  static Setup s;
  return s;
}

std::int64_t reset_peak() {
  const std::int64_t live = vexa::bench::heap_live.load();
  vexa::bench::heap_peak.store(live);
  return live;
}

void BM_DownloadPackage(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    const std::int64_t before = reset_peak();
    auto stored = s.runtime.block_on(registry::download_package(s.plugins, "official", "big", s.io));
    g_download_peak = std::max(g_download_peak, vexa::bench::heap_peak.load() - before);
    if (!stored || stored->meta.size != kPackageBytes) {
      state.SkipWithError("download failed");
      break;
    }
    state.PauseTiming();
    fs::remove(stored->path);
    fs::remove(registry::source_meta_path(stored->path));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

void BM_CountingSinkAnchor(benchmark::State& state) {
  Setup& s = setup();
  const std::string url = s.server.url("/orvanta/plugins/packages/big.zip");
  for (auto _ : state) {
    const std::int64_t before = reset_peak();
    auto client = registry::http_client(s.io.outward, registry::kPackageTimeout).value();
    std::size_t received = 0;
    http::HttpRequest request;
    request.url = url;
    request.timeout = registry::kPackageTimeout;
    request.on_body = [&received](const http::HttpResponse&, std::string_view chunk) {
      received += chunk.size();
      return true;
    };
    auto result = s.runtime.block_on(client.http->send(std::move(request)));
    g_sink_peak = std::max(g_sink_peak, vexa::bench::heap_peak.load() - before);
    if (!result || received != kPackageBytes) {
      state.SkipWithError("fetch failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

BENCHMARK(BM_DownloadPackage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->Apply(vexa::bench::with_range);
BENCHMARK(BM_CountingSinkAnchor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->Apply(vexa::bench::with_range);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    const double mib = static_cast<double>(kPackageBytes) / (1 << 20);
    std::printf("\n");
    vexa::bench::print_beside(r, "100 MiB package: download_package", "BM_DownloadPackage",
                              "the same bytes into a counting sink", "BM_CountingSinkAnchor");
    const double t = r.time("BM_DownloadPackage"), a = r.time("BM_CountingSinkAnchor");
    std::printf("throughput: download_package %.0f MiB/s, counting sink %.0f MiB/s\n", t > 0 ? mib * 1000 / t : 0.0,
                a > 0 ? mib * 1000 / a : 0.0);
    std::printf("peak C++ heap of one run: download_package %.1f MiB, counting sink %.1f MiB, difference %.1f MiB\n",
                static_cast<double>(g_download_peak) / (1 << 20), static_cast<double>(g_sink_peak) / (1 << 20),
                static_cast<double>(g_download_peak - g_sink_peak) / (1 << 20));
  });
}
