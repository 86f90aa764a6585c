// Requests per second of a trivial route over loopback keep-alive
// connections, through the whole HTTP stack (listener, session, router, the
// peer layer and the same-origin guard).
#include <benchmark/benchmark.h>

#include <memory>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/peer.hpp"

namespace {

using namespace vexa::server;
using vexa::core::AsyncRuntime;
namespace asio = vexa::asio;

asio::awaitable<Response> ping(Request) { co_return Response::text(200, "pong"); }

struct BenchServer {
  BenchServer() {
    Router router;
    router.get("/ping", ping);
    router.layer(peer::same_origin_guard(true));
    router.layer(peer::insert_peer_ip);
    server = std::move(*HttpServer::bind(runtime.executor(), SocketAddr::v4("127.0.0.1", 0)));
    server->start(std::make_shared<const Router>(std::move(router)));
  }
  AsyncRuntime runtime;
  std::unique_ptr<HttpServer> server;
};

BenchServer& bench_server() {
  static BenchServer instance;
  return instance;
}

void BM_KeepAliveRequest(benchmark::State& state) {
  const auto port = bench_server().server->local_address().port;
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  socket.set_option(tcp::no_delay(true));
  http::request<http::empty_body> req{http::verb::get, "/ping", 11};
  req.set(http::field::host, "127.0.0.1");
  beast::flat_buffer buffer;
  for (auto _ : state) {
    http::write(socket, req);
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    if (res.result_int() != 200) state.SkipWithError("unexpected status");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeepAliveRequest)->UseRealTime();
BENCHMARK(BM_KeepAliveRequest)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
