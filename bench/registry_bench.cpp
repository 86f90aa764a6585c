// What the registry adds to the bytes it handles, each beside the floor
// measured in the same run:
// - host::verify_signature of a 2 MiB index (the largest the index fetch
//   admits), beside one core::sha256_hex of the same bytes (any check of
//   the content reads it whole once);
// - registry::fetch_bytes of a 2 MiB body from the loopback fake server
//   through the registry client (address rule, redirect policy, proxies from
//   the environment, byte cap), beside http::HttpClient::send of the same
//   address with the request's defaults;
// - registry::fetch_index of the official source for a signed index of
//   2,000 entries (both fetches, the signature check, the parse, the entry
//   checks and the cache write), beside registry::fetch_bytes of the same
//   index through the same kind of client alone.
// The signature is made with a key pair of the benchmark's own, passed as
// its key list: the release tree trusts no test key. Each benchmark runs
// five times by default, interleaved with the others; the figures are the
// medians.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-http/tests/fake_http_server.hpp"
#include "vexa-plugins/src/publisher_keys.hpp"
#include "vexa-plugins/src/registry_client.hpp"
#include "vexa-plugins/src/registry_sync.hpp"
#include "vexa-plugins/src/signature.hpp"

namespace {

namespace core = vexa::core;
namespace http = vexa::http;
namespace host = vexa::plugins::host;
namespace registry = vexa::plugins::registry;

constexpr std::size_t kIndexBytes = std::size_t{2} << 20;
constexpr std::string_view kSeed = "8a1f0c3d5e7b9a2c4e6f8a0b1c3d5e7f9a2b4c6d8e0f1a3b5c7d9e1f2a4b6c8d";

struct SignedIndex {
  std::string content;
  std::string signature;
  std::vector<std::string> keys;

  SignedIndex() : content(kIndexBytes, '\0') {
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(' ' + (i * 131 + 7) % 95);
    const std::string seed = *core::hex_decode(kSeed);
    signature = core::hex_encode(*core::ed25519_sign(seed, std::string(host::kPluginIndexTag) + content));
    keys = {core::hex_encode(*core::ed25519_public_key(seed))};
  }
};

const SignedIndex& signed_index() {
  static const SignedIndex s;
  return s;
}

// The runtime, the fake server with the index and the two clients, made once.
struct Transfer {
  core::AsyncRuntime runtime{1, 2};
  vexa::testing::FakeHttpServer server;
  registry::Client registry;
  std::shared_ptr<http::HttpClient> plain;
  registry::CheckedUrl url;

  Transfer() {
    server.on("/index.json", vexa::testing::FakeAnswer{.body = signed_index().content});
    registry = registry::http_client(runtime.blocking(), std::chrono::seconds(8)).value();
    registry.environment = [](std::string_view) { return std::optional<std::string>(); };
    plain = registry.http;
    url = registry::check_url(server.url("/index.json")).value();
  }
};

Transfer& transfer() {
  static Transfer t;
  return t;
}

constexpr std::size_t kEntries = 2000;

// An index of kEntries entries and its signature, served by the transfer's
// server; the official source pointing at it; a plug-ins folder for the cache.
struct OfficialIndex {
  std::string body;
  std::filesystem::path plugins;
  registry::Source source;
  registry::RegistryIo io;
  registry::CheckedUrl url;

  OfficialIndex() {
    body = R"({"schema":1,"name":"基准源","plugins":[)";
    for (std::size_t i = 0; i < kEntries; ++i) {
      if (i) body += ',';
      body += fmt::format(R"({{"id":"plugin-{0}","name":"插件 {0}","version":"1.{0}.0","description":"第 {0} 个",)"
                          R"("author":"基准","tags":["驱动","demo"],"zip_url":"packages/plugin-{0}.zip",)"
                          R"("icon_url":"icons/plugin-{0}.png","sha256":"{1}","size":{2},"has_ui":false}})",
                          i, core::sha256_hex(std::to_string(i)), 10000 + i);
    }
    body += "]}";
    const std::string seed = *core::hex_decode(kSeed);
    Transfer& t = transfer();
    t.server.on("/orvanta/plugins/index.json", vexa::testing::FakeAnswer{.body = body});
    t.server.on("/orvanta/plugins/index.json.sig",
                vexa::testing::FakeAnswer{
                    .body = core::hex_encode(*core::ed25519_sign(seed, std::string(host::kPluginIndexTag) + body))});
    plugins = std::filesystem::temp_directory_path() / fmt::format("vexa-registry-bench-{}", ::getpid());
    source.id = "official";
    source.name = "official";
    source.url = t.server.url("/orvanta/plugins/index.json");
    source.official = true;
    io.blocking = t.runtime.blocking();
    io.outward = t.runtime.outward();
    io.index_keys = signed_index().keys;
    io.environment = t.registry.environment;
    url = registry::check_url(source.url).value();
  }
  ~OfficialIndex() { std::filesystem::remove_all(plugins); }
};

OfficialIndex& official_index() {
  static OfficialIndex o;
  return o;
}

void BM_VerifySignature(benchmark::State& state) {
  const SignedIndex& s = signed_index();
  for (auto _ : state) {
    if (!host::verify_signature(host::kPluginIndexTag, s.content, s.signature, s.keys)) {
      state.SkipWithError("signature refused");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kIndexBytes));
}

void BM_Sha256Anchor(benchmark::State& state) {
  const SignedIndex& s = signed_index();
  for (auto _ : state) benchmark::DoNotOptimize(core::sha256_hex(s.content));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kIndexBytes));
}

void BM_FetchBytes(benchmark::State& state) {
  Transfer& t = transfer();
  for (auto _ : state) {
    auto body = t.runtime.block_on(registry::fetch_bytes(t.registry, t.url, kIndexBytes));
    if (!body || body->size() != kIndexBytes) state.SkipWithError("fetch failed");
  }
}

void BM_SendAnchor(benchmark::State& state) {
  Transfer& t = transfer();
  for (auto _ : state) {
    http::HttpRequest request;
    request.url = t.url.text();
    auto result = t.runtime.block_on(t.plain->send(std::move(request)));
    if (!result || result->body.size() != kIndexBytes) state.SkipWithError("send failed");
  }
}

void BM_FetchIndex(benchmark::State& state) {
  OfficialIndex& o = official_index();
  Transfer& t = transfer();
  for (auto _ : state) {
    const registry::Source s = t.runtime.block_on(registry::fetch_index(o.source, o.plugins, o.io));
    if (s.last_error || s.plugin_count != kEntries) state.SkipWithError("fetch_index failed");
  }
}

void BM_FetchIndexBytesAnchor(benchmark::State& state) {
  OfficialIndex& o = official_index();
  Transfer& t = transfer();
  for (auto _ : state) {
    auto client = registry::http_client(t.runtime.outward(), registry::kIndexTimeout).value();
    client.environment = t.registry.environment;
    auto body = t.runtime.block_on(registry::fetch_bytes(client, o.url, registry::kMaxIndexBytes));
    if (!body || body->size() != o.body.size()) state.SkipWithError("fetch failed");
  }
}

BENCHMARK(BM_VerifySignature)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Anchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchIndex)->Unit(benchmark::kMillisecond)->Apply(vexa::bench::with_range);
BENCHMARK(BM_FetchIndexBytesAnchor)->Unit(benchmark::kMillisecond)->Apply(vexa::bench::with_range);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\n2 MiB index: verify_signature %.2f ms, sha256_hex %.2f ms, ratio %.2f\n",
                r.time("BM_VerifySignature"), r.time("BM_Sha256Anchor"),
                r.ratio("BM_VerifySignature", "BM_Sha256Anchor"));
    std::printf("2 MiB body from the loopback server: fetch_bytes %.2f ms, HttpClient::send %.2f ms, ratio %.2f\n",
                r.time("BM_FetchBytes"), r.time("BM_SendAnchor"), r.ratio("BM_FetchBytes", "BM_SendAnchor"));
    vexa::bench::print_beside(r, "signed index of 2,000 entries: fetch_index", "BM_FetchIndex",
                              "fetch_bytes of the same index", "BM_FetchIndexBytesAnchor");
  });
}
