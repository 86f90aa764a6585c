// Fan-out latency of one live frame to 100 WebSocket watchers of a screen on
// loopback: from runtime::publish_screen_frame until the last watcher has
// read the frame (the whole server path: the screen's broadcaster, each
// session's pacing and the net layer's writer). Beside it, in the same run
// and with the same clients, the anchor: a minimal Beast WebSocket server
// that broadcasts the same frame text to 100 sessions (the receiver set is
// copied under a lock and each session writes its own queue on its strand).
// Prints the p50 and p99 of both and the ratio of the p50s. A second case
// measures the heap that 100 watchers of the screen hold once their first
// frames are out, per watcher, beside the same figure for the anchor (glibc's
// count of bytes in use; the clients live in the process too and are the
// same for both, so both figures include one client connection each).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <malloc.h>

#include "bench/beast_anchor.hpp"
#include "vexa-collect/src/frame_access.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_save.hpp"

namespace {

using namespace vexa::server;
using namespace vexa::server::net;
using namespace vexa::server::process;
namespace project = vexa::project;
namespace asio = vexa::asio;
using Clock = std::chrono::steady_clock;

constexpr int kWatchers = 100;
constexpr unsigned kServerThreads = 4;
constexpr unsigned kClientThreads = 4;
constexpr int kRounds = 300;
constexpr std::string_view kScreenId = "fanout";

vexa::model::Screen bench_screen() {
  vexa::model::Screen screen;
  screen.id = std::string(kScreenId);
  screen.title = "扇出测试";
  screen.archetype = "process";
  for (int u = 0; u < 4; ++u) {
    vexa::model::Unit unit;
    unit.id = fmt::format("u{}", u);
    unit.name = fmt::format("{}号泵", u + 1);
    unit.kind = "pump";
    for (int i = 0; i < 10; ++i) {
      vexa::model::PointDef p;
      p.id = fmt::format("u{}_p{}", u, i);
      p.label = fmt::format("测点{}", i);
      p.kind = "analog";
      p.lo = 0.0;
      p.hi = 100.0;
      unit.points.push_back(std::move(p));
    }
    screen.units.push_back(std::move(unit));
  }
  return screen;
}

// What the watchers saw of the frame with tick `target`.
struct Arrivals {
  std::atomic<std::uint64_t> target{0};
  std::atomic<int> count{0};
  std::atomic<std::int64_t> last_ns{0};  // steady clock of the last arrival

  void arm(std::uint64_t tick) {
    count = 0;
    target = tick;
  }
};

std::uint64_t tick_of(std::string_view text) {
  const auto at = text.find("\"tick\":");
  if (at == std::string_view::npos) return 0;
  return std::strtoull(text.data() + at + 7, nullptr, 10);
}

// One watcher: reads messages for ever and reports the awaited tick.
class Watcher {
 public:
  Watcher(asio::io_context& io, std::uint16_t port, const std::string& target, Arrivals& arrivals)
      : ws_(io), arrivals_(arrivals) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1", target);
  }
  void start() { read(); }

 private:
  void read() {
    ws_.async_read(buffer_, [this](error_code ec, std::size_t) {
      if (ec) return;
      const auto data = buffer_.cdata();
      const std::string_view text(static_cast<const char*>(data.data()), data.size());
      if (tick_of(text) == arrivals_.target.load()) {
        const auto now = Clock::now().time_since_epoch().count();
        if (arrivals_.count.fetch_add(1) + 1 == kWatchers) arrivals_.last_ns = now;
      }
      buffer_.consume(buffer_.size());
      read();
    });
  }

  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  Arrivals& arrivals_;
};

// The clients of one server: kWatchers watchers on their own threads.
class Watchers {
 public:
  Watchers(std::uint16_t port, const std::string& target) {
    for (unsigned t = 0; t < kClientThreads; ++t) contexts_.push_back(std::make_unique<asio::io_context>(1));
    for (int c = 0; c < kWatchers; ++c) {
      auto& io = *contexts_[static_cast<std::size_t>(c) % kClientThreads];
      watchers_.push_back(std::make_unique<Watcher>(io, port, target, arrivals));
      watchers_.back()->start();
    }
    for (auto& io : contexts_) threads_.emplace_back([&io] { io->run(); });
  }
  ~Watchers() {
    for (auto& io : contexts_) io->stop();
    for (auto& t : threads_) t.join();
  }

  // Microseconds from `publish()` until every watcher has the frame `tick`.
  template <typename Publish>
  double fan_out(std::uint64_t tick, Publish publish) {
    arrivals.arm(tick);
    const auto start = Clock::now();
    publish();
    while (arrivals.count.load() < kWatchers) std::this_thread::yield();
    const Clock::time_point last{Clock::duration(arrivals.last_ns.load())};
    return std::chrono::duration<double, std::micro>(last - start).count();
  }

  Arrivals arrivals;

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<std::unique_ptr<Watcher>> watchers_;
  std::vector<std::thread> threads_;
};

// The server as start-up assembles it, over a project with one screen.
struct OurServer {
  OurServer() {
    dir = std::filesystem::temp_directory_path() / fmt::format("vexa-ws-fanout-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);
    (void)project::save_screen(project::ProjectStore{dir}, bench_screen());
    app = build_app(dir, std::nullopt, "console", AppContext{runtime.executor(), runtime.blocking()}).value();
    server = std::move(*HttpServer::bind(runtime.executor(), SocketAddr::v4("127.0.0.1", 0)));
    server->start(app.router);
    frame = runtime.block_on(vexa::collect::runtime::screen_snapshot(app.state.runtime, bench_screen()));
  }
  ~OurServer() {
    runtime.block_on(server->shutdown(std::chrono::seconds(1)));
    std::filesystem::remove_all(dir);
  }
  std::uint16_t port() const { return server->local_address().port; }
  void publish(std::uint64_t tick) {
    frame.tick = tick;
    vexa::collect::runtime::publish_screen_frame(*app.state.runtime, std::string(kScreenId), frame);
  }

  std::filesystem::path dir;
  vexa::core::AsyncRuntime runtime{kServerThreads, 1};
  App app;
  std::unique_ptr<HttpServer> server;
  vexa::collect::ScreenSnapshot frame;
};

// The anchor: Beast's multi-threaded WebSocket broadcast in its simplest
// form (every session on its own strand with an unbounded send queue).
class BeastBroadcastServer {
 public:
  BeastBroadcastServer() {
    accept();
    loop_.start();
  }
  ~BeastBroadcastServer() { loop_.stop(); }  // before the sessions go
  std::uint16_t port() const { return loop_.port(); }
  std::size_t session_count() {
    std::lock_guard lock(mutex_);
    return sessions_.size();
  }

  void broadcast(std::string text) {
    const auto shared = std::make_shared<const std::string>(std::move(text));
    std::vector<std::shared_ptr<Session>> sessions;
    {
      std::lock_guard lock(mutex_);
      sessions = sessions_;
    }
    for (const auto& s : sessions) {
      asio::post(s->ws.get_executor(), [s, shared] { s->queue(shared); });
    }
  }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<beast::tcp_stream> ws;
    std::vector<std::shared_ptr<const std::string>> pending;

    void queue(std::shared_ptr<const std::string> text) {
      pending.push_back(std::move(text));
      if (pending.size() == 1) write();
    }
    void write() {
      ws.async_write(asio::buffer(*pending.front()), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return;
        self->pending.erase(self->pending.begin());
        if (!self->pending.empty()) self->write();
      });
    }
  };

  void accept() {
    loop_.acceptor().async_accept(asio::make_strand(loop_.io()), [this](error_code ec, tcp::socket socket) {
      if (ec) return;
      socket.set_option(tcp::no_delay(true));
      auto session = std::make_shared<Session>(std::move(socket));
      session->ws.async_accept([this, session](error_code aec) {
        if (aec) return;
        std::lock_guard lock(mutex_);
        sessions_.push_back(session);
      });
      accept();
    });
  }

  vexa::bench::AnchorLoop loop_{kServerThreads};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Session>> sessions_;  // guarded by mutex_
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

template <typename F>
bool wait_until(F condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!condition() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return condition();
}

void BM_FrameFanOut(benchmark::State& state) {
  OurServer ours;
  BeastBroadcastServer anchor;
  Watchers our_watchers(ours.port(), fmt::format("/api/ws/screens/{}", kScreenId));
  Watchers anchor_watchers(anchor.port(), "/");
  const auto watched = [&] { return ours.app.state.runtime->frames.watchers(kScreenId) == kWatchers; };
  if (!wait_until(watched)) {
    state.SkipWithError("the watchers did not all register");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first frames are out

  for (auto _ : state) {
    std::vector<double> our_us, anchor_us;
    std::uint64_t tick = 1000;
    for (int round = 0; round < kRounds; ++round) {
      ++tick;
      our_us.push_back(our_watchers.fan_out(tick, [&] { ours.publish(tick); }));
      ours.frame.tick = tick;
      std::string text = ours.frame.write_json_text();
      anchor_us.push_back(anchor_watchers.fan_out(tick, [&] { anchor.broadcast(std::move(text)); }));
    }
    const double ours_p50 = percentile(our_us, 0.5), anchor_p50 = percentile(anchor_us, 0.5);
    state.counters["ours_p50_us"] = ours_p50;
    state.counters["ours_p99_us"] = percentile(our_us, 0.99);
    state.counters["beast_p50_us"] = anchor_p50;
    state.counters["beast_p99_us"] = percentile(anchor_us, 0.99);
    state.counters["ratio_p50"] = ours_p50 / anchor_p50;
    state.counters["frame_bytes"] = static_cast<double>(ours.frame.write_json_text().size());
  }
}
BENCHMARK(BM_FrameFanOut)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t heap_in_use() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The heap grown by kWatchers watchers of `port` that all read the frame of
// `tick`, per watcher in KiB; negative when they did not all connect.
template <typename Connected, typename Publish>
double heap_per_watcher(std::uint16_t port, const std::string& target, Connected connected, std::uint64_t tick,
                        Publish publish) {
  ::malloc_trim(0);
  const std::size_t before = heap_in_use();
  Watchers watchers(port, target);
  if (!wait_until(connected)) return -1;
  watchers.fan_out(tick, publish);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writes are done
  const auto grown = static_cast<double>(heap_in_use()) - static_cast<double>(before);
  return grown / 1024.0 / kWatchers;
}

void BM_WatcherMemory(benchmark::State& state) {
  OurServer ours;
  BeastBroadcastServer anchor;
  const std::string target = fmt::format("/api/ws/screens/{}", kScreenId);
  for (auto _ : state) {
    const auto watchers_of_ours = [&](std::uint64_t n) {
      return ours.app.state.runtime->frames.watchers(kScreenId) == n;
    };
    const double ours_kib = heap_per_watcher(
        ours.port(), target, [&] { return watchers_of_ours(kWatchers); }, 5001, [&] { ours.publish(5001); });
    if (!wait_until([&] { return watchers_of_ours(0); })) state.SkipWithError("our watchers did not leave");
    ours.frame.tick = 5002;
    std::string text = ours.frame.write_json_text();
    const double anchor_kib = heap_per_watcher(
        anchor.port(), "/", [&] { return anchor.session_count() == kWatchers; }, 5002,
        [&] { anchor.broadcast(std::move(text)); });
    if (ours_kib < 0 || anchor_kib < 0) {
      state.SkipWithError("the watchers did not all connect");
      return;
    }
    state.counters["ours_kib_per_watcher"] = ours_kib;
    state.counters["beast_kib_per_watcher"] = anchor_kib;
    state.counters["ratio"] = ours_kib / anchor_kib;
    std::printf(
        "heap per watcher of one screen (%d watchers, client connection included): ours %.1f KiB, minimal "
        "Beast broadcast %.1f KiB (ratio %.2f, goal <= 2)\n",
        kWatchers, ours_kib, anchor_kib, ours_kib / anchor_kib);
  }
}
BENCHMARK(BM_WatcherMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
