// A chat turn streaming 10,000 answer pieces from the loopback fake model
// endpoint through POST /api/agent/chat to a client that reads the event
// stream to its end: events per second. The anchor, measured in the same
// run: a minimal Beast coroutine server on the loop of beast_anchor.hpp
// answering the very same events (captured from our stream) to the same
// client, one chunked write per event as a streaming server sends them.
// Printed as the ratio of the two times. Then the heap while a client reads the stream
// slowly: its peak beside the bytes of the whole stream and the queue's
// limit (a reader that falls that far behind is closed; the turn goes on).

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/beast_anchor.hpp"
#include "bench/bench_report.hpp"
#include "bench/heap_count.hpp"
#include "vexa-agent/src/model_config.hpp"
#include "vexa-agent/src/service.hpp"
#include "vexa-agent/src/session_store.hpp"
#include "vexa-agent/tests/fake_model_endpoint.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/api/agent_api.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/src/net/peer.hpp"

namespace {

using namespace vexa;
using namespace vexa::server;
using namespace vexa::server::net;
using Clock = std::chrono::steady_clock;

constexpr int kPieces = 10000;
constexpr unsigned kServerThreads = 4;
constexpr std::size_t kQueueBytes = std::size_t{4} << 20;

std::vector<std::string> pieces(std::size_t size) {
  std::vector<std::string> out;
  out.reserve(kPieces);
  for (int i = 0; i < kPieces; ++i) {
    std::string p = fmt::format("第{}段", i);
    p.resize(std::max(p.size(), size), 'x');
    out.push_back(std::move(p));
  }
  return out;
}

// The fake model with one streamed answer of kPieces text pieces of at
// least `size` bytes each.
struct Model {
  explicit Model(std::size_t size) {
    endpoint.script("chat/completions",
                    {agent::testing::event_stream(agent::testing::chat_completions_text(pieces(size)))});
  }
  agent::testing::FakeModelEndpoint endpoint;
};

// The agent routes as the server serves them, over a session store in
// memory and a data folder that holds the model settings.
struct ChatServer {
  explicit ChatServer(const std::string& base_url) {
    data = std::filesystem::temp_directory_path() / fmt::format("agent-chat-bench-{}", ::getpid());
    std::filesystem::create_directories(data);
    agent::model::AgentModelConfig config;
    config.model.base_url = base_url;
    config.model.model_id = "bench";
    config.model.supports_tools = true;
    (void)agent::model::save_model_config(data, config);
    AppState state;
    state.data_dir = data;
    state.blocking = runtime.blocking();
    state.agent = std::make_shared<agent::AgentService>(agent::store::open_session_database(":memory:").value(),
                                                        runtime.blocking());
    vexa::server::api::ChatOptions options;
    options.queue_bytes = kQueueBytes;
    Router router;
    router.nest("/api", vexa::server::api::agent_routes(state, std::move(options)));
    router.filter(vexa::server::net::insert_peer_ip);
    server = std::move(*HttpServer::bind(runtime.executor(), SocketAddr::v4("127.0.0.1", 0)));
    server->start(std::make_shared<const Router>(std::move(router)));
  }
  ~ChatServer() {
    runtime.block_on(server->shutdown(std::chrono::seconds(1)));
    std::filesystem::remove_all(data);
  }
  std::uint16_t port() const { return server->local_address().port; }

  std::filesystem::path data;
  core::AsyncRuntime runtime{kServerThreads, 16};
  std::unique_ptr<HttpServer> server;
};

// Sends `request` on a new loopback connection and reads until the server
// closes it, `piece` bytes at a time with `pause` between reads; the bytes.
std::string exchange(std::uint16_t port, const std::string& request, std::size_t piece = 65536,
                     std::chrono::microseconds pause = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    std::vector<char> buffer(piece);
    while (true) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got.append(buffer.data(), static_cast<std::size_t>(n));
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
  }
  ::close(fd);
  return got;
}

std::string chat_request() {
  const std::string body = R"({"message":"请连续回答"})";
  return fmt::format(
      "POST /api/agent/chat HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-type: application/json\r\n"
      "content-length: {}\r\n\r\n{}",
      body.size(), body);
}

std::size_t count_events(const std::string& bytes) {
  std::size_t n = 0;
  for (auto at = bytes.find("data: "); at != std::string::npos; at = bytes.find("data: ", at + 6)) ++n;
  return n;
}

// The body of a chunked answer (the chunk heads removed).
std::string dechunked(const std::string& answer) {
  std::string out;
  std::size_t at = answer.find("\r\n\r\n");
  if (at == std::string::npos) return out;
  at += 4;
  while (at < answer.size()) {
    const auto line_end = answer.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const std::size_t size = std::stoul(answer.substr(at, line_end - at), nullptr, 16);
    if (size == 0) break;
    out.append(answer, line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return out;
}

// Beast's coroutine server reduced to one chunked event-stream answer, each
// of `events` written by itself as our stream writes its events.
class EventAnchor {
 public:
  EventAnchor(std::vector<std::string> events, unsigned threads) : events_(std::move(events)), loop_(threads) {
    asio::co_spawn(loop_.io(), accept(), asio::detached);
    loop_.start();
  }
  std::uint16_t port() const { return loop_.port(); }

 private:
  asio::awaitable<void> accept() {
    while (true) {
      auto [ec, socket] = co_await loop_.acceptor().async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(loop_.io(), session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(vexa::server::net::tcp::socket socket) {
    namespace http = vexa::server::net::http;
    vexa::server::net::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    http::response<http::empty_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "text/event-stream");
    res.chunked(true);
    http::response_serializer<http::empty_body> head(res);
    auto [hec, hn] = co_await http::async_write_header(socket, head, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;
    for (const std::string& event : events_) {
      auto [wec, wn] = co_await asio::async_write(socket, http::make_chunk(asio::buffer(event)),
                                                  asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
    }
    co_await asio::async_write(socket, http::make_chunk_last(), asio::as_tuple(asio::use_awaitable));
    vexa::server::net::error_code ignored;
    socket.shutdown(vexa::server::net::tcp::socket::shutdown_send, ignored);
  }

  const std::vector<std::string> events_;
  bench::AnchorLoop loop_;  // last: its threads end before the events go
};

// The events of a stream's body, each with its closing blank line.
std::vector<std::string> events_of(const std::string& body) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t end = body.find("\n\n", at);
    const std::size_t stop = end == std::string::npos ? body.size() : end + 2;
    out.push_back(body.substr(at, stop - at));
    at = stop;
  }
  return out;
}

std::string g_event_bytes;  // what our stream sent, for the anchor
std::size_t g_events = 0;

void BM_ChatStream(benchmark::State& state) {
  Model model(8);
  ChatServer server(model.endpoint.base_url());
  const std::string request = chat_request();
  for (auto _ : state) {
    const std::string answer = exchange(server.port(), request);
    g_events = count_events(answer);
    if (g_events < kPieces) state.SkipWithError("the stream ended early");
    if (g_event_bytes.empty()) g_event_bytes = dechunked(answer);
  }
  state.counters["events"] = static_cast<double>(g_events);
  state.counters["events_per_s"] = benchmark::Counter(
      static_cast<double>(g_events) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChatStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);

void BM_AnchorStream(benchmark::State& state) {
  if (g_event_bytes.empty()) {
    state.SkipWithError("our stream did not run first");
    return;
  }
  EventAnchor anchor(events_of(g_event_bytes), kServerThreads);
  const std::string request = "GET / HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: close\r\n\r\n";
  std::size_t events = 0;
  for (auto _ : state) events = count_events(exchange(anchor.port(), request));
  state.counters["events"] = static_cast<double>(events);
  state.counters["events_per_s"] = benchmark::Counter(
      static_cast<double>(events) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnchorStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);

struct HeapFigures {
  double peak_mib = 0;
  std::size_t events = 0;
};
HeapFigures g_fast;
HeapFigures g_slow;
constexpr std::size_t kBigPiece = 1024;

// The peak of heap bytes above the level before the turn, while a client
// reads the stream `piece` bytes at a time with `pause` between reads.
HeapFigures heap_run(std::size_t piece, std::chrono::microseconds pause) {
  Model model(kBigPiece);
  ChatServer server(model.endpoint.base_url());
  const std::string request = chat_request();
  HeapFigures f;
  const std::int64_t before = bench::heap_live.load();
  bench::heap_peak.store(before);
  const std::string answer = exchange(server.port(), request, piece, pause);
  f.peak_mib = static_cast<double>(bench::heap_peak.load() - before) / (1 << 20);
  f.events = count_events(answer);
  return f;
}

// Pieces of 1 KiB, 10 MiB in all, read as fast as they come.
void BM_FastReaderHeap(benchmark::State& state) {
  for (auto _ : state) g_fast = heap_run(65536, {});
  state.counters["peak_MiB"] = g_fast.peak_mib;
  state.counters["events_read"] = static_cast<double>(g_fast.events);
}
BENCHMARK(BM_FastReaderHeap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same read 16 KiB every 2 ms: the reader falls behind the model by
// more than the queue holds and is closed.
void BM_SlowReaderHeap(benchmark::State& state) {
  for (auto _ : state) g_slow = heap_run(16384, std::chrono::microseconds(2000));
  state.counters["peak_MiB"] = g_slow.peak_mib;
  state.counters["events_read"] = static_cast<double>(g_slow.events);
}
BENCHMARK(BM_SlowReaderHeap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmarks(argc, argv, [](const bench::FigureReporter& r) {
    const double ours = r.time("BM_ChatStream");
    const double anchor = r.time("BM_AnchorStream");
    std::printf(
        "\nchat stream of %zu events: %.1f ms (%.0f events/s), anchor (Beast, same events, one write each) %.2f ms "
        "(%.0f events/s); ratio ours/anchor %.1f\n",
        g_events, ours, ours > 0 ? 1000.0 * static_cast<double>(g_events) / ours : 0.0, anchor,
        anchor > 0 ? 1000.0 * static_cast<double>(g_events) / anchor : 0.0,
        r.ratio("BM_ChatStream", "BM_AnchorStream"));
    const double stream_mib = static_cast<double>(kPieces) * static_cast<double>(kBigPiece) / (1 << 20);
    std::printf(
        "heap peak over a %.0f MiB answer (queue limit %.0f MiB): fast reader %.1f MiB (%zu events read), "
        "slow reader %.1f MiB (%zu events read before the server closed it); slow/fast %.2f\n",
        stream_mib, static_cast<double>(kQueueBytes) / (1 << 20), g_fast.peak_mib, g_fast.events, g_slow.peak_mib,
        g_slow.events, g_fast.peak_mib > 0 ? g_slow.peak_mib / g_fast.peak_mib : 0.0);
  });
}
