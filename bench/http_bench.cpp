// Requests per second of a trivial GET through the whole HTTP stack
// (listener, session with its deadlines, router, the peer filters), beside a
// minimal Beast coroutine server (beast_anchor.hpp) answering the same bytes, in
// the same run and under the same load: many keep-alive connections driven
// by an asynchronous client. Prints both servers' requests/s, p50/p99
// latency, heap allocations per request (server threads only) and the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/beast_anchor.hpp"
#include "bench/load_client.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/peer.hpp"

// Heap allocations of the threads that are not the load client's. The
// client and the benchmark's own thread mark themselves.
namespace {
std::atomic<std::uint64_t> g_allocations{0};
thread_local bool t_uncounted = false;

void* counted_alloc(std::size_t size) {
  if (!t_uncounted) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* counted_aligned_alloc(std::size_t size, std::align_val_t align) {
  if (!t_uncounted) g_allocations.fetch_add(1, std::memory_order_relaxed);
  const auto a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (!t_uncounted) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace vexa::server;
namespace asio = vexa::asio;
using vexa::bench::LoadResult;

constexpr unsigned kServerThreads = 4;
constexpr unsigned kClientThreads = 4;
constexpr std::string_view kContentType = "text/plain; charset=utf-8";
constexpr std::string_view kBody = "pong";

asio::awaitable<Response> ping(Request) { co_return Response::text(200, std::string(kBody)); }

// The server as start-up builds it, with the production deadlines.
struct OurServer {
  OurServer() {
    Router router;
    router.get("/ping", ping);
    router.filter(peer::same_origin_guard(true));
    router.filter(peer::insert_peer_ip);
    server = std::move(*HttpServer::bind(runtime.executor(), SocketAddr::v4("127.0.0.1", 0)));
    server->start(std::make_shared<const Router>(std::move(router)));
  }
  ~OurServer() { runtime.block_on(server->shutdown(std::chrono::seconds(1))); }
  std::uint16_t port() const { return server->local_address().port; }

  vexa::core::AsyncRuntime runtime{kServerThreads, 1};
  std::unique_ptr<HttpServer> server;
};

// The load of `connections` connections over a measured window of `window`.
vexa::bench::LoadOptions load_options(int connections, std::chrono::milliseconds window) {
  vexa::bench::LoadOptions options;
  options.target = "/ping";
  options.connections = connections;
  options.threads = kClientThreads;
  options.window = window;
  options.on_client_thread = [] { t_uncounted = true; };
  options.count = [] { return g_allocations.load(); };
  return options;
}

double allocations_per_request(const LoadResult& r) {
  return r.requests ? static_cast<double>(r.counted) / static_cast<double>(r.requests) : 0;
}

void BM_SideBySide(benchmark::State& state) {
  t_uncounted = true;
  const int connections = static_cast<int>(state.range(0));
  OurServer ours;
  // The anchor answers the same bytes on an io_context of the same size.
  vexa::bench::BeastAnchor anchor(std::string(kBody), std::string(kContentType), kServerThreads);
  constexpr int kRounds = 3;
  constexpr auto kWindow = std::chrono::milliseconds(1500);
  for (auto _ : state) {
    const auto [o, b] = vexa::bench::side_by_side(anchor.port(), ours.port(), kRounds, load_options(connections, kWindow));
    state.counters["ours_rps"] = o.requests_per_second;
    state.counters["beast_rps"] = b.requests_per_second;
    state.counters["ratio"] = o.requests_per_second / b.requests_per_second;
    state.counters["ours_p50_us"] = o.p50_us;
    state.counters["ours_p99_us"] = o.p99_us;
    state.counters["beast_p50_us"] = b.p50_us;
    state.counters["beast_p99_us"] = b.p99_us;
    state.counters["ours_allocs_per_req"] = allocations_per_request(o);
    state.counters["beast_allocs_per_req"] = allocations_per_request(b);
  }
}
BENCHMARK(BM_SideBySide)->Arg(64)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
