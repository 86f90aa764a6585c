// Requests per second of a trivial GET through the whole HTTP stack
// (listener, session with its deadlines, router, the peer filters), beside a
// minimal Beast coroutine server (beast_anchor.hpp) answering the same bytes, in
// the same run and under the same load: many keep-alive connections driven
// by an asynchronous client. Prints both servers' requests/s, p50/p99
// latency, heap allocations per request (server threads only) and the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/beast_anchor.hpp"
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
using Clock = std::chrono::steady_clock;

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

// Latencies in microseconds, one bucket per microsecond up to 100 ms.
struct Histogram {
  static constexpr std::size_t kBuckets = 100'000;
  std::vector<std::uint32_t> counts = std::vector<std::uint32_t>(kBuckets + 1);
  std::uint64_t total = 0;

  void add(Clock::duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    ++counts[std::min<std::size_t>(static_cast<std::size_t>(us), kBuckets)];
    ++total;
  }
  void merge(const Histogram& other) {
    for (std::size_t i = 0; i <= kBuckets; ++i) counts[i] += other.counts[i];
    total += other.total;
  }
  double percentile(double p) const {
    const auto want = static_cast<std::uint64_t>(p * static_cast<double>(total));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i <= kBuckets; ++i) {
      seen += counts[i];
      if (seen > want) return static_cast<double>(i);
    }
    return static_cast<double>(kBuckets);
  }
};

// One keep-alive connection of the load client: a request, its whole
// answer, the next request; callbacks on the client thread's own context.
class ClientConnection {
 public:
  ClientConnection(asio::io_context& io, std::uint16_t port, const std::atomic<int>& phase, Histogram& histogram)
      : socket_(io), phase_(phase), histogram_(histogram) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket_.set_option(tcp::no_delay(true));
  }
  void start() { send(); }

 private:
  static constexpr std::string_view kRequest = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  void send() {
    if (phase_.load(std::memory_order_relaxed) == 2) return;
    sent_at_ = Clock::now();
    used_ = 0;
    asio::async_write(socket_, asio::buffer(kRequest), [this](error_code ec, std::size_t) {
      if (!ec) receive();
    });
  }
  void receive() {
    socket_.async_read_some(asio::buffer(buffer_.data() + used_, buffer_.size() - used_),
                            [this](error_code ec, std::size_t n) {
                              if (ec) return;
                              used_ += n;
                              if (!complete()) return receive();
                              if (phase_.load(std::memory_order_relaxed) == 1) histogram_.add(Clock::now() - sent_at_);
                              send();
                            });
  }
  // True once the head and a body of its content-length have arrived.
  bool complete() const {
    const std::string_view got(buffer_.data(), used_);
    const auto end = got.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    const auto at = got.find("Content-Length: ");
    const std::size_t length = at == std::string_view::npos ? 0 : std::strtoul(got.data() + at + 16, nullptr, 10);
    return used_ >= end + 4 + length;
  }

  tcp::socket socket_;
  const std::atomic<int>& phase_;
  Histogram& histogram_;
  std::array<char, 4096> buffer_{};
  std::size_t used_ = 0;
  Clock::time_point sent_at_;
};

struct LoadResult {
  double requests_per_second = 0;
  double p50_us = 0, p99_us = 0;
  double allocations_per_request = 0;
};

// Drives `connections` connections for a warm-up and then a measured window.
LoadResult run_load(std::uint16_t port, int connections, std::chrono::milliseconds window) {
  std::atomic<int> phase{0};  // 0 warm-up, 1 measured, 2 stopping
  std::vector<std::unique_ptr<Histogram>> histograms;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<std::unique_ptr<ClientConnection>> clients;
  for (unsigned t = 0; t < kClientThreads; ++t) {
    histograms.push_back(std::make_unique<Histogram>());
    contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  for (int c = 0; c < connections; ++c) {
    const auto t = static_cast<std::size_t>(c) % kClientThreads;
    clients.push_back(std::make_unique<ClientConnection>(*contexts[t], port, phase, *histograms[t]));
    clients.back()->start();
  }
  std::vector<std::thread> threads;
  for (auto& io : contexts) {
    threads.emplace_back([&io] {
      t_uncounted = true;
      io->run();
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto allocations_before = g_allocations.load();
  const auto start = Clock::now();
  phase = 1;
  std::this_thread::sleep_for(window);
  phase = 2;
  const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const auto allocations = g_allocations.load() - allocations_before;
  for (auto& io : contexts) io->stop();
  for (auto& t : threads) t.join();

  Histogram all;
  for (const auto& h : histograms) all.merge(*h);
  LoadResult r;
  r.requests_per_second = static_cast<double>(all.total) / elapsed;
  r.p50_us = all.percentile(0.50);
  r.p99_us = all.percentile(0.99);
  r.allocations_per_request = all.total ? static_cast<double>(allocations) / static_cast<double>(all.total) : 0;
  return r;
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
    // Alternating rounds spread the machine's drift over both servers.
    std::vector<LoadResult> our_runs, beast_runs;
    for (int round = 0; round < kRounds; ++round) {
      beast_runs.push_back(run_load(anchor.port(), connections, kWindow));
      our_runs.push_back(run_load(ours.port(), connections, kWindow));
    }
    const auto best = [](std::vector<LoadResult>& runs) {
      return *std::max_element(runs.begin(), runs.end(), [](const LoadResult& a, const LoadResult& b) {
        return a.requests_per_second < b.requests_per_second;
      });
    };
    const LoadResult o = best(our_runs), b = best(beast_runs);
    state.counters["ours_rps"] = o.requests_per_second;
    state.counters["beast_rps"] = b.requests_per_second;
    state.counters["ratio"] = o.requests_per_second / b.requests_per_second;
    state.counters["ours_p50_us"] = o.p50_us;
    state.counters["ours_p99_us"] = o.p99_us;
    state.counters["beast_p50_us"] = b.p50_us;
    state.counters["beast_p99_us"] = b.p99_us;
    state.counters["ours_allocs_per_req"] = o.allocations_per_request;
    state.counters["beast_allocs_per_req"] = b.allocations_per_request;
  }
}
BENCHMARK(BM_SideBySide)->Arg(64)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
