// What the check of a signed request from a peer costs, beside the floor
// measured in the same run: push::PeerGuard::verify of correctly signed
// apply requests arriving at 10,000 a second (the guard's clock moves 100 us
// per request, so every nonce stays remembered and the nonce map grows to
// 100,000), each reading push-receive.json anew, beside one
// core::hmac_sha256 of the same canonical text (the MAC that every check
// must compute). Each benchmark runs five times by default, interleaved
// with the other; the figures are the medians, per request.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "vexa-core/src/crypto.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/push/receive_key.hpp"
#include "vexa-server/src/push/settings.hpp"
#include "vexa-server/src/push/signing.hpp"
#include "vexa-server/src/push/verify.hpp"

namespace {

namespace push = vexa::server::push;
namespace fs = std::filesystem;

constexpr std::int64_t kRequests = 100'000;
constexpr std::chrono::microseconds kSpacing{100};  // 10,000 requests a second
constexpr std::string_view kTarget = "/api/push/in/apply";
constexpr std::string_view kBody = R"({"token":"0123456789abcdef01234567"})";
constexpr std::int64_t kStart = 1'800'000'000;

// The data directory with receiving on, and the requests of one run, signed
// beforehand so that the timed loop only checks.
struct Fixture {
  fs::path data_dir;
  std::string key;
  std::vector<vexa::server::net::Headers> requests;
  std::string canonical;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "vexa-push-bench-XXXXXX").string();
    data_dir = ::mkdtemp(pattern.data());
    key = vexa::server::push::set_receive_enabled(data_dir, true).value().key;
    const std::string ts = std::to_string(kStart);
    requests.reserve(kRequests);
    for (std::int64_t i = 0; i < kRequests; ++i) {
      const std::string nonce = fmt::format("{:032x}", i);
      vexa::server::net::Headers h;
      h.add(std::string(vexa::server::push::kTsHeader), ts);
      h.add(std::string(vexa::server::push::kNonceHeader), nonce);
      h.add(std::string(vexa::server::push::kSigHeader),
            vexa::server::push::sign_request(key, "POST", kTarget, ts, nonce, kBody));
      h.add(std::string(vexa::server::net::kPeerIpHeader), "192.0.2.7");
      requests.push_back(std::move(h));
    }
    canonical = vexa::server::push::canonical_text("POST", kTarget, ts, fmt::format("{:032x}", 0), kBody);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(data_dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_VerifyPeerRequest(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
    auto guard = std::make_unique<vexa::server::push::PeerGuard>(vexa::server::push::GuardClock{
        [now] { return *now; },
        [now] {
          return kStart +
                 std::chrono::duration_cast<std::chrono::seconds>(now->time_since_epoch() - std::chrono::hours(1000))
                     .count();
        }});
    state.ResumeTiming();
    for (const vexa::server::net::Headers& h : f.requests) {
      if (!guard->verify(f.data_dir, h, kTarget, "POST", kBody, "下发")) state.SkipWithError("refused");
      *now += kSpacing;
    }
    state.PauseTiming();
    if (guard->sizes(f.data_dir).nonces != static_cast<std::size_t>(kRequests)) state.SkipWithError("nonce count");
    guard.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_HmacAnchor(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string key = vexa::server::push::normalize_key(f.key);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kRequests; ++i) benchmark::DoNotOptimize(vexa::core::hmac_sha256(key, f.canonical));
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}

BENCHMARK(BM_VerifyPeerRequest)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(vexa::bench::with_range);
BENCHMARK(BM_HmacAnchor)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(vexa::bench::with_range);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    const double per = 1e6 / static_cast<double>(kRequests);  // ms per 100,000 -> ns per request
    std::printf("\nverify_peer_request %.0f ns per request (%.0f-%.0f), hmac_sha256 %.0f ns (%.0f-%.0f), ratio %.2f\n",
                r.time("BM_VerifyPeerRequest") * per, r.aggregate("BM_VerifyPeerRequest", "min") * per,
                r.aggregate("BM_VerifyPeerRequest", "max") * per, r.time("BM_HmacAnchor") * per,
                r.aggregate("BM_HmacAnchor", "min") * per, r.aggregate("BM_HmacAnchor", "max") * per,
                r.ratio("BM_VerifyPeerRequest", "BM_HmacAnchor"));
    std::printf("at 10,000 requests a second the check takes %.1f%% of one thread\n",
                r.time("BM_VerifyPeerRequest") * per * 1e-9 * 10'000 * 100);
  });
}
