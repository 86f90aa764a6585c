/*
 * Runs a real HttpServer on a loopback port and talks to it through test clients, covering
 * keep-alive, body limits, the peer header, WebSockets, event streams, shutdown, load and socket
 * flags. The fixture binds, starts the server with the routes below and keeps the port for the
 * clients. Server work runs on the runtime's threads while the test thread blocks on client calls,
 * so state such as the connection count is polled, not read once. Tests that shut the server down
 * themselves also release it, so that TearDown does not do it again.
 */
#include "vexa-server/src/net/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/net/event_stream.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/net/websocket.hpp"
#include "vexa-server/tests/http_test_client.hpp"
#include "vexa-server/tests/http_test_handlers.hpp"

namespace vexa::server::net {
namespace {

using core::AsyncRuntime;

using testing::body_size;
using testing::hello;
using testing::HttpTestClient;
using testing::sleep_for;
using testing::WebSocketTestClient;
using namespace std::chrono_literals;

// Joins every value of the header, each followed by ";", so a value left over from the client
// would show up beside the server's own.
asio::awaitable<Response> peer_seen(Request req) {
  std::string seen;
  for (auto v : req.headers.get_all("x-vexa-peer-ip")) seen += std::string(v) + ";";
  co_return Response::text(200, seen);
}

asio::awaitable<Response> with_header(Request) {
  Response res = Response::text(200, "abcdef");
  res.headers.add("x-custom", "kept");
  co_return res;
}

// Long enough to be still running when a shutdown begins, short enough to finish within a drain of
// some seconds.
asio::awaitable<Response> slow(Request) {
  co_await sleep_for(300ms);
  co_return Response::text(200, "slow");
}

// Outlasts any drain limit used here, so shutdown has to give up on it.
asio::awaitable<Response> stuck(Request) {
  co_await sleep_for(1h);
  co_return Response::text(200, "never");
}

// The loop ends in two ways: receive() comes back empty when the connection is over, or the client
// says "bye" and the server closes first.
asio::awaitable<Response> ws_echo(Request req) {
  co_return upgrade_websocket(req, [](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
    while (true) {
      const auto msg = co_await ws->receive();
      if (!msg || msg->data == "bye") co_return;  // returning closes normally
      ws->send_text("echo:" + msg->data);
    }
  });
}

// A live-frame style handler: pushes one frame and then only waits.
asio::awaitable<Response> ws_idle(Request req) {
  // After its frame the handler neither reads nor returns for an hour, so a prompt shutdown cannot
  // depend on it finishing by itself.
  co_return upgrade_websocket(req, [](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
    ws->send_text("frame");
    co_await sleep_for(1h);
  });
}

// The newline in the data must become a second "data:" line, since a line break ends a field in an
// event stream.
asio::awaitable<Response> sse(Request) {
  co_return event_stream_response([](EventStream& events) -> asio::awaitable<void> {
    co_await events.send("tick", "hello\nworld");
    co_await sleep_for(1h);
  });
}

// "/size" keeps the default body limit, while "/big" raises its own to 3 MiB. "/hello" has GET and
// DELETE, which is what the Allow header of a 405 is checked against.
Router test_routes() {
  Router router;
  router.get("/hello", hello)
      .post("/size", body_size)
      .post("/big", body_size, RouteOptions{3 * 1024 * 1024})
      .get("/peer", peer_seen)
      .get("/header", with_header)
      .get("/slow", slow)
      .get("/stuck", stuck)
      .get("/ws", ws_echo)
      .get("/ws-idle", ws_idle)
      .get("/sse", sse)
      .del("/hello", hello);
  // Filters cover all routes, so the origin check also applies to WebSocket handshakes.
  router.filter(net::same_origin_guard(true));
  router.filter(insert_peer_ip);
  return router;
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, so the real one is read back from the bound server.
  void SetUp() override {
    auto bound = HttpServer::bind(runtime_.executor(), SocketAddr::v4("127.0.0.1", 0));
    ASSERT_TRUE(bound.has_value()) << bound.error().full();
    server_ = std::move(*bound);
    server_->start(std::make_shared<const Router>(test_routes()));
    port_ = server_->local_address().port;
  }
  // server_ is null when bind failed or when a test has already shut down and reset it.
  void TearDown() override {
    if (server_) {
      runtime_.block_on(server_->shutdown(2s));
      server_.reset();
    }
  }
  // Shuts down with `drain` and returns how long it took.
  std::chrono::milliseconds timed_shutdown(std::chrono::milliseconds drain) {
    const auto start = std::chrono::steady_clock::now();
    runtime_.block_on(server_->shutdown(drain));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
  // The server drops a connection on its own threads some time after the client sees the close, so
  // the count is polled for up to 200 × 10 ms = 2 s.
  bool connections_reach_zero() {
    for (int i = 0; i < 200 && server_->open_connections() != 0; ++i) std::this_thread::sleep_for(10ms);
    return server_->open_connections() == 0;
  }

  // Declared before server_, so it is destroyed after the server that runs on its executor.
  AsyncRuntime runtime_{4, 2};
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(HttpServerTest, KeepAliveHeadAndRefusalsOverTheWire) {
  HttpTestClient client(port_);
  for (int i = 0; i < 3; ++i) {
    auto res = client.request("GET", "/hello");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hello");
    EXPECT_TRUE(res->keep_alive);
  }
  // HEAD is answered by the GET route: content-length gives the 6 bytes of "abcdef", but none of
  // them may be sent.
  auto head = client.request("HEAD", "/header");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers.get("content-length").value_or(""), "6");
  EXPECT_EQ(head->headers.get("x-custom").value_or(""), "kept");
  EXPECT_EQ(head->headers.get("content-type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_TRUE(head->body.empty());
  // No body bytes followed the HEAD answer: the next answer parses cleanly.
  auto after = client.request("GET", "/header");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "abcdef");

  auto refused = client.request("PUT", "/hello");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 405);
  // HEAD is listed although only GET and DELETE were registered, because GET routes answer it too.
  EXPECT_EQ(refused->headers.get("allow").value_or(""), "GET,HEAD,DELETE");
  EXPECT_TRUE(refused->body.empty());

  auto unmatched = client.request("GET", "/nothing");
  ASSERT_TRUE(unmatched);
  EXPECT_EQ(unmatched->status, 404);

  // Uses its own connection, because the server closes it after a request it cannot parse.
  HttpTestClient garbage(port_);
  auto bad = garbage.raw("NOT HTTP AT ALL\r\n\r\n");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_TRUE(garbage.wait_closed());
}

TEST_F(HttpServerTest, BodyLimits) {
  const std::vector<std::pair<std::string, std::string>> json = {{"content-type", "application/json"}};
  {
    HttpTestClient client(port_);
    // The limit is inclusive: 2 × 1024 × 1024 = 2,097,152 bytes pass and one byte more is refused.
    auto at_limit = client.request("POST", "/size", json, std::string(2'097'152, 'a'));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->status, 200);
    EXPECT_EQ(at_limit->body, "2097152");
    EXPECT_TRUE(at_limit->keep_alive);
    auto over = client.request("POST", "/size", json, std::string(2'097'153, 'a'));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
    EXPECT_EQ(over->body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(over->headers.get("content-type").value_or(""), "text/plain; charset=utf-8");
    EXPECT_FALSE(over->keep_alive);  // the rest of the body is never read
  }
  {
    HttpTestClient client(port_);
    auto own_limit = client.request("POST", "/big", json, std::string(3 * 1024 * 1024, 'a'));
    ASSERT_TRUE(own_limit);
    EXPECT_EQ(own_limit->body, std::to_string(3 * 1024 * 1024));
  }
  {
    // A chunked body has no length up front: the limit stops it while reading.
    HttpTestClient client(port_);
    std::string chunked = "POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string piece(1024 * 1024, 'b');
    // Chunk sizes are hexadecimal: 100000 is 1,048,576 bytes, so the third chunk takes the body
    // past the 2 MiB limit.
    for (int i = 0; i < 3; ++i) chunked += "100000\r\n" + piece + "\r\n";
    chunked += "0\r\n\r\n";
    auto over = client.raw(chunked);
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
  }
  {
    // "Expect: 100-continue" gets the interim answer before the body is sent.
    HttpTestClient client(port_);
    auto interim =
        client.raw("POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    // Sends only the five body bytes, which complete the request begun above.
    auto final_answer = client.raw("12345");
    ASSERT_TRUE(final_answer);
    EXPECT_EQ(final_answer->body, "5");
  }
}

TEST_F(HttpServerTest, PeerHeaderComesFromTheConnection) {
  HttpTestClient client(port_);
  // Header names ignore case, so all three spellings, the empty value included, must give way to
  // the one address taken from the socket.
  auto res = client.request("GET", "/peer",
                            {{"x-vexa-peer-ip", "10.9.9.9"}, {"X-Vexa-Peer-IP", "127.0.0.2"}, {"X-VEXA-PEER-IP", ""}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "127.0.0.1;");
}

TEST_F(HttpServerTest, WebSocketEchoAndNormalClose) {
  WebSocketTestClient ws;
  ASSERT_EQ(ws.connect(port_, "/ws"), 101);
  ASSERT_TRUE(ws.send("one"));
  EXPECT_EQ(ws.receive().value_or(""), "echo:one");
  ASSERT_TRUE(ws.send("bye"));
  // An empty result means the server closed the connection. Code 1000 is the normal close, sent
  // when the handler returns.
  EXPECT_FALSE(ws.receive().has_value());
  EXPECT_EQ(ws.close_code(), 1000);
  EXPECT_TRUE(connections_reach_zero());

  WebSocketTestClient client_closes;
  ASSERT_EQ(client_closes.connect(port_, "/ws"), 101);
  EXPECT_TRUE(client_closes.close());
  EXPECT_TRUE(connections_reach_zero());

  WebSocketTestClient cross_site;
  // The origin filter answers before the handler runs, so the handshake gets 403 instead of 101.
  EXPECT_EQ(cross_site.connect(port_, "/ws", {{"Origin", "http://evil.example"}}), 403);

  HttpTestClient plain(port_);
  auto not_upgrade = plain.request("GET", "/ws");
  ASSERT_TRUE(not_upgrade);
  EXPECT_EQ(not_upgrade->status, 400);
}

TEST_F(HttpServerTest, EventStreamDeliversEvents) {
  HttpTestClient client(port_);
  ASSERT_TRUE(client.send_raw("GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto got = client.read_until("data: world\n\n");
  ASSERT_TRUE(got);
  EXPECT_NE(got->find("content-type: text/event-stream"), std::string::npos) << *got;
  EXPECT_NE(got->find("event: tick\ndata: hello\ndata: world\n\n"), std::string::npos);
}

TEST_F(HttpServerTest, ShutdownEndsStreamsAndDrainsRequests) {
  WebSocketTestClient ws;
  ASSERT_EQ(ws.connect(port_, "/ws-idle"), 101);
  ASSERT_EQ(ws.receive().value_or(""), "frame");
  HttpTestClient events(port_);
  ASSERT_TRUE(events.send_raw("GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(events.read_until("data: world\n\n"));
  HttpTestClient idle(port_);
  ASSERT_TRUE(idle.request("GET", "/hello"));
  HttpTestClient busy(port_);
  auto in_flight = std::async(std::launch::async, [&] { return busy.request("GET", "/slow"); });
  // Like a browser, the WebSocket client keeps reading and answers the close.
  auto ws_end = std::async(std::launch::async, [&] { return ws.receive(); });
  std::this_thread::sleep_for(100ms);  // the slow request is in its handler

  // Five kinds of connection state meet here: an idle WebSocket, an open event stream, an idle
  // keep-alive connection and a request in its handler, besides the listener. Only the request,
  // with about 200 ms left, is worth waiting for, so ending far below the 5 s limit shows that the
  // hour-long sleeps were cut short.
  const auto took = timed_shutdown(5s);
  EXPECT_LT(took, 2s);

  EXPECT_FALSE(ws_end.get().has_value());
  EXPECT_EQ(ws.close_code(), 1001);            // going away
  auto tail = events.read_until("0\r\n\r\n");  // the stream's last chunk
  EXPECT_TRUE(tail.has_value());
  EXPECT_TRUE(idle.wait_closed());
  auto slow_answer = in_flight.get();
  ASSERT_TRUE(slow_answer);
  EXPECT_EQ(slow_answer->body, "slow");
  // The answer under way is delivered whole, but tells the client that the connection ends with
  // it.
  EXPECT_FALSE(slow_answer->keep_alive);
  EXPECT_TRUE(busy.wait_closed());
  EXPECT_EQ(server_->open_connections(), 0u);

  HttpTestClient late(port_);
  EXPECT_FALSE(late.request("GET", "/hello").has_value());  // no longer accepting
  // Already shut down, so TearDown must find nothing left to do.
  server_.reset();
}

TEST_F(HttpServerTest, ShutdownDoesNotWaitPastTheDrainLimit) {
  HttpTestClient busy(port_);
  auto in_flight = std::async(std::launch::async, [&] { return busy.request("GET", "/stuck"); });
  std::this_thread::sleep_for(100ms);
  const auto took = timed_shutdown(300ms);
  // The stuck request uses up the whole drain time, hence the lower bound. The upper one leaves
  // room for closing the connection.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_FALSE(in_flight.get().has_value());  // closed without an answer
  server_.reset();
}

TEST_F(HttpServerTest, LoadOverKeepAlive) {
  constexpr int kConnections = 50;
  constexpr int kRequests = 400;
  std::atomic<int> ok{0}, failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&] {
      HttpTestClient client(port_);
      for (int i = 0; i < kRequests; ++i) {
        auto res = client.request("GET", "/hello");
        if (res && res->status == 200 && res->body == "hello") {
          ++ok;
        } else {
          ++failed;
          // A client stops at its first failure, so ok then falls short of 50 × 400 = 20,000 as
          // well.
          return;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(ok.load(), kConnections * kRequests);
  EXPECT_TRUE(connections_reach_zero());
}

// The sockets of this process whose own address has port `port`: a
// listening one and the accepted connections (not the clients' ends).
std::vector<int> sockets_on_port(std::uint16_t port) {
  std::vector<int> out;
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // getsockname fails for closed descriptors and for those that are not sockets, which skips
    // them. A client's end has a port of its own as its local address, so only the server's ends
    // match.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port) == port) out.push_back(fd);
  }
  return out;
}

TEST_F(HttpServerTest, ItsSocketsAreNotPassedToStartedPrograms) {
  HttpTestClient client(port_);
  // A finished request proves that the connection has been accepted before the descriptors are
  // scanned.
  ASSERT_TRUE(client.request("GET", "/hello"));
  const std::vector<int> fds = sockets_on_port(port_);
  EXPECT_EQ(fds.size(), 2u) << "the listening socket and one connection";
  // With FD_CLOEXEC set the system closes the descriptor on exec, so a started program cannot hold
  // the port or a connection open.
  for (const int fd : fds) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
}

TEST(HttpServerBindTest, BusyPortIsAnError) {
  AsyncRuntime runtime(1, 1);
  auto first = HttpServer::bind(runtime.executor(), SocketAddr::v4("127.0.0.1", 0));
  ASSERT_TRUE(first);
  // local_address() holds the port actually chosen for 0, and first is still bound to it, so the
  // second bind must fail. On Linux, error 98 is "address already in use".
  auto second = HttpServer::bind(runtime.executor(), (*first)->local_address());
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("os error 98"), std::string::npos) << second.error().message();
}

}  // namespace
}  // namespace vexa::server::net
