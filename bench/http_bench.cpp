// Requests per second of a trivial GET through the whole HTTP stack
// (listener, session with its deadlines, router, the peer filters), beside two
// minimal Beast coroutine servers (beast_anchor.hpp) answering the same bytes
// in the same run and under the same load: one that re-arms a `tcp_stream`
// deadline before every read, as Beast's example does, and one that reads the
// bare socket with no timer at all. Many keep-alive connections are driven by
// an asynchronous client (load_client.hpp); each round runs the three servers
// one after the other, in an order that turns from round to round.
//
// Per connection count it prints, as the median over the rounds: requests/s of
// each server, the ratio of ours to the faster anchor of the round (the
// headline) and to each anchor, the ratios of the p50
// latencies and of the server threads' CPU time per request, and heap
// allocations per request of the server threads, counted at the C allocator
// (malloc_count.hpp: operator new, aligned_alloc and posix_memalign, where
// Asio's coroutine frames come from, all included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/beast_anchor.hpp"
#include "bench/load_client.hpp"
#include "bench/malloc_count.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/peer.hpp"

namespace {

using namespace vexa::server;
using namespace vexa::server::net;
namespace asio = vexa::asio;
namespace malloc_count = vexa::bench::malloc_count;
using vexa::bench::AnchorDeadline;
using vexa::bench::BeastAnchor;
using vexa::bench::LoadResult;

constexpr unsigned kServerThreads = 4;
constexpr unsigned kClientThreads = 4;
// Short windows and many rounds: on a shared machine the three runs of one
// round see nearly the same load, and the median of the rounds' ratios
// drops the rounds that another job disturbed.
constexpr int kRounds = 9;
constexpr auto kWarmUp = std::chrono::milliseconds(200);
constexpr auto kWindow = std::chrono::milliseconds(600);
constexpr std::string_view kContentType = "text/plain; charset=utf-8";
constexpr std::string_view kBody = "pong";

asio::awaitable<Response> ping(Request) { co_return Response::text(200, std::string(kBody)); }

// The server as start-up builds it, with the production deadlines.
struct OurServer {
  OurServer() {
    Router router;
    router.get("/ping", ping);
    router.filter(vexa::server::net::same_origin_guard(true));
    router.filter(vexa::server::net::insert_peer_ip);
    server = std::move(*HttpServer::bind(runtime.executor(), SocketAddr::v4("127.0.0.1", 0)));
    server->start(std::make_shared<const Router>(std::move(router)));
  }
  ~OurServer() { runtime.block_on(server->shutdown(std::chrono::seconds(1))); }
  std::uint16_t port() const { return server->local_address().port; }

  vexa::core::AsyncRuntime runtime{kServerThreads, 1};
  std::unique_ptr<HttpServer> server;
};

vexa::bench::LoadOptions load_options(int connections) {
  vexa::bench::LoadOptions options;
  options.target = "/ping";
  options.connections = connections;
  options.threads = kClientThreads;
  options.warm_up = kWarmUp;
  options.window = kWindow;
  options.on_client_thread = [] { malloc_count::skip_this_thread(); };
  options.count = [] { return malloc_count::allocations(); };
  return options;
}

double allocations_per_request(const LoadResult& r) {
  return r.requests ? static_cast<double>(r.counted) / static_cast<double>(r.requests) : 0;
}

double cpu_us_per_request(const LoadResult& r) {
  return r.requests ? r.cpu_seconds * 1e6 / static_cast<double>(r.requests) : 0;
}

// The three servers' figures of every round.
enum Server { kOurs, kTimed, kPlain, kServers };
using Round = std::array<LoadResult, kServers>;

template <typename F>
double median_of(const std::vector<Round>& rounds, F figure) {
  std::vector<double> values;
  for (const auto& r : rounds) values.push_back(figure(r));
  return vexa::bench::median(std::move(values));
}

void BM_SideBySide(benchmark::State& state) {
  malloc_count::skip_this_thread();
  const int connections = static_cast<int>(state.range(0));
  OurServer ours;
  // The anchors answer the same bytes on io_contexts of the same size.
  BeastAnchor timed(std::string(kBody), std::string(kContentType), kServerThreads, AnchorDeadline::kPerRead);
  BeastAnchor plain(std::string(kBody), std::string(kContentType), kServerThreads, AnchorDeadline::kNone);
  const std::array<std::uint16_t, kServers> ports{ours.port(), timed.port(), plain.port()};
  const auto options = load_options(connections);
  for (auto _ : state) {
    std::vector<Round> rounds(kRounds);
    for (int r = 0; r < kRounds; ++r) {
      for (int i = 0; i < kServers; ++i) {
        const auto server = static_cast<std::size_t>((r + i) % kServers);
        rounds[static_cast<std::size_t>(r)][server] = vexa::bench::run_load(ports[server], options);
      }
    }
    const auto rps = [](Server s) { return [s](const Round& r) { return r[s].requests_per_second; }; };
    const auto rps_ratio = [](Server anchor) {
      return [anchor](const Round& r) { return r[kOurs].requests_per_second / r[anchor].requests_per_second; };
    };
    const auto p50_ratio = [](Server anchor) {
      return [anchor](const Round& r) { return r[anchor].p50_us > 0 ? r[kOurs].p50_us / r[anchor].p50_us : 0.0; };
    };
    const auto allocs = [](Server s) { return [s](const Round& r) { return allocations_per_request(r[s]); }; };
    const auto cpu_ratio = [](Server anchor) {
      return [anchor](const Round& r) {
        const double a = cpu_us_per_request(r[anchor]);
        return a > 0 ? cpu_us_per_request(r[kOurs]) / a : 0.0;
      };
    };

    state.counters["ours_rps"] = median_of(rounds, rps(kOurs));
    state.counters["beast_rps"] = median_of(rounds, rps(kTimed));
    state.counters["beast_untimed_rps"] = median_of(rounds, rps(kPlain));
    // The headline is against the faster anchor of each round.
    state.counters["ratio"] = median_of(rounds, [](const Round& r) {
      return r[kOurs].requests_per_second / std::max(r[kTimed].requests_per_second, r[kPlain].requests_per_second);
    });
    state.counters["ratio_timed"] = median_of(rounds, rps_ratio(kTimed));
    state.counters["ratio_untimed"] = median_of(rounds, rps_ratio(kPlain));
    state.counters["p50_ratio"] = median_of(rounds, p50_ratio(kTimed));
    state.counters["p50_ratio_untimed"] = median_of(rounds, p50_ratio(kPlain));
    state.counters["ours_p50_us"] = median_of(rounds, [](const Round& r) { return r[kOurs].p50_us; });
    state.counters["ours_p99_us"] = median_of(rounds, [](const Round& r) { return r[kOurs].p99_us; });
    state.counters["ours_cpu_us_per_req"] =
        median_of(rounds, [](const Round& r) { return cpu_us_per_request(r[kOurs]); });
    state.counters["cpu_ratio"] = median_of(rounds, cpu_ratio(kTimed));
    state.counters["cpu_ratio_untimed"] = median_of(rounds, cpu_ratio(kPlain));
    if (malloc_count::enabled) {
      state.counters["ours_allocs_per_req"] = median_of(rounds, allocs(kOurs));
      state.counters["beast_allocs_per_req"] = median_of(rounds, allocs(kTimed));
      state.counters["beast_untimed_allocs_per_req"] = median_of(rounds, allocs(kPlain));
    }
    std::printf(
        "%3d connections, median of %d rounds: requests/s ours %.0f, Beast with per-read timer %.0f, Beast without "
        "timer %.0f; ratio %.3f beside the faster of the two (%.3f beside the timed, %.3f beside the untimed); p50 "
        "ratio %.3f / %.3f; server CPU per request ratio %.3f / %.3f; allocations per request ours %.2f, Beast %.2f "
        "/ %.2f\n",
        connections, kRounds, state.counters["ours_rps"].value, state.counters["beast_rps"].value,
        state.counters["beast_untimed_rps"].value, state.counters["ratio"].value, state.counters["ratio_timed"].value,
        state.counters["ratio_untimed"].value, state.counters["p50_ratio"].value,
        state.counters["p50_ratio_untimed"].value, state.counters["cpu_ratio"].value,
        state.counters["cpu_ratio_untimed"].value, median_of(rounds, allocs(kOurs)), median_of(rounds, allocs(kTimed)),
        median_of(rounds, allocs(kPlain)));
    std::fflush(stdout);
  }
}
BENCHMARK(BM_SideBySide)->Arg(8)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
