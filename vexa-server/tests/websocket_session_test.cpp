// WebSocket delivery, limits and deadlines over real connections.
#include "vexa-server/src/net/websocket_session.hpp"

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-server/tests/http_test_client.hpp"
#include "vexa-server/tests/resident_memory.hpp"

namespace vexa::server::net {
namespace {

using testing::HttpTestClient;
using testing::TestServer;
using testing::WebSocketTestClient;
using namespace std::chrono_literals;

// Waits on the coroutine's own executor without blocking its thread. A cancelled wait throws out
// of use_awaitable, so a handler sleeping here is unwound instead of carrying on.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// The returned lambda keeps copies of body and options because routes outlive this call. Its
// coroutine reads them through the closure, so the stored Handler must stay alive until the
// coroutine has finished.
Handler websocket_route(std::function<asio::awaitable<void>(std::shared_ptr<WebSocket>)> body,
                        WebSocketOptions options = {}) {
  return [body, options](Request req) -> asio::awaitable<Response> { co_return upgrade_websocket(req, body, options); };
}

// Returns straight after queueing, without waiting for a write, so the messages are still the
// server's to deliver when the handler is gone.
asio::awaitable<void> ten_then_return(std::shared_ptr<WebSocket> ws) {
  for (int i = 0; i < 10; ++i) ws->send_text(fmt::format("m{}", i));
  co_return;
}

// Replies with the size, not the text, so the answer stays short however large the message was. An
// empty result from receive ends the handler.
asio::awaitable<void> echo(std::shared_ptr<WebSocket> ws) {
  while (true) {
    const auto msg = co_await ws->receive();
    if (!msg) co_return;
    ws->send_text(std::to_string(msg->data.size()));
  }
}

// An hour outlasts every test here, so in practice only the end of the connection finishes this
// handler.
asio::awaitable<void> never_reads(std::shared_ptr<WebSocket>) { co_await sleep_for(1h); }

// Keeps the outbox full of large frames for a client that may not read them.
asio::awaitable<void> floods(std::shared_ptr<WebSocket> ws) {
  const std::string frame(256 * 1024, 'f');
  // The inner loop queues until a send is refused. The pause then gives up the executor so that
  // writes can proceed; without it this loop would spin on a full outbox.
  while (ws->is_open()) {
    while (ws->send_text(frame)) {
    }
    co_await sleep_for(5ms);
  }
}

// Two seconds of silence span three idle time-outs of 600 ms, the value the ping test sets.
asio::awaitable<void> late_message(std::shared_ptr<WebSocket> ws) {
  co_await sleep_for(2s);
  ws->send_text("late");
  co_await sleep_for(1h);
}

// The routes sharing a handler differ only in options: "/echo-large" raises the message limit to
// 256 KiB, and "/drops-messages" discards what "/never-reads" lets pile up.
Router websocket_routes() {
  Router router;
  router.get("/ten", websocket_route(ten_then_return))
      .get("/echo", websocket_route(echo))
      .get("/echo-large", websocket_route(echo, WebSocketOptions{256 * 1024}))
      .get("/never-reads", websocket_route(never_reads))
      .get("/drops-messages", websocket_route(never_reads, WebSocketOptions{.ignore_messages = true}))
      .get("/floods", websocket_route(floods))
      .get("/late", websocket_route(late_message));
  return router;
}

TEST(WebSocketDeliveryTest, QueuedMessagesGoOutBeforeTheClose) {
  TestServer server(websocket_routes(), HttpServerOptions{});
  WebSocketTestClient ws;
  ASSERT_EQ(ws.connect(server.port(), "/ten"), 101);
  // A connection closed too early shows as "<closed>" in place of the expected text, and a
  // reordering as the wrong number.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ws.receive().value_or("<closed>"), fmt::format("m{}", i));
  EXPECT_FALSE(ws.receive().has_value());
  EXPECT_EQ(ws.close_code(), 1000);
}

TEST(WebSocketLimitTest, InboundMessageLimits) {
  TestServer server(websocket_routes(), HttpServerOptions{});
  struct Case {
    std::string target;
    std::size_t size;
    bool echoed;
  };
  // The default limit is inclusive: 65536 bytes are echoed and 65537 are not. The larger route
  // takes 200 KiB, over the default but under its own limit, and still refuses 1 MiB.
  const std::vector<Case> cases = {
      {"/echo", 64 * 1024, true},        {"/echo", 64 * 1024 + 1, false},     {"/echo", 1024 * 1024, false},
      {"/echo-large", 200 * 1024, true}, {"/echo-large", 1024 * 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + std::to_string(c.size));
    // Each case needs a fresh connection, since an oversized message costs the client the one it
    // was sent on.
    WebSocketTestClient ws;
    ASSERT_EQ(ws.connect(server.port(), c.target), 101);
    ws.send(std::string(c.size, 'a'));  // may fail once the server has closed
    const auto answer = ws.receive();
    if (c.echoed) {
      EXPECT_EQ(answer.value_or(""), std::to_string(c.size));
    } else {
      EXPECT_FALSE(answer.has_value());
    }
  }
  EXPECT_TRUE(server.connections_reach_zero());
}

TEST(WebSocketLimitTest, FullInboxClosesWithPolicyViolation) {
  TestServer server(websocket_routes(), HttpServerOptions{});
  WebSocketTestClient ws;
  ASSERT_EQ(ws.connect(server.port(), "/never-reads"), 101);
  for (int i = 0; i < 40; ++i) {
    // The server may close while messages are still being sent, so a failed send ends the loop
    // without failing the test.
    if (!ws.send("message " + std::to_string(i))) break;
  }
  EXPECT_FALSE(ws.receive().has_value());
  EXPECT_EQ(ws.close_code(), 1008);
  EXPECT_TRUE(server.connections_reach_zero()) << "the handler's wait ends with the connection";
}

TEST(WebSocketLimitTest, AHandlerThatNeverReceivesHasTheMessagesDropped) {
  TestServer server(websocket_routes(), HttpServerOptions{});
  // The server has no message to send on this route, so the short time-out is what brings
  // receive() back.
  WebSocketTestClient ws(std::chrono::milliseconds(500));
  ASSERT_EQ(ws.connect(server.port(), "/drops-messages"), 101);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(ws.send("message " + std::to_string(i)));
  // Frames arrive in order, so the pong shows that the server read past all 40 messages and did
  // not stall on them.
  ASSERT_TRUE(ws.ping("still there"));
  EXPECT_FALSE(ws.receive().has_value()) << "nothing comes back";
  EXPECT_EQ(ws.pongs(), std::vector<std::string>{"still there"});
  EXPECT_EQ(ws.close_code(), -1) << "the server did not close it: the receive timed out (and dropped the socket)";
  // The client's leaving ends the handler, which waits on a timer of an hour.
  EXPECT_TRUE(server.connections_reach_zero());
}

TEST(WebSocketLimitTest, FloodingClientsCostBoundedMemory) {
  TestServer server(websocket_routes(), HttpServerOptions{});
  // The messages exist before the first sample, so that only the server's
  // share can grow.
  const std::string small(64 * 1024, 'z'), large(4 * 1024 * 1024, 'Z');
  const std::size_t before = testing::resident_bytes();
  // Must equal the number of clients started below: sampling goes by this count, which reaches
  // zero when the last client is done.
  std::atomic<int> flooding{3};
  // Declared after everything the tasks capture by reference. Destroying a future from std::async
  // waits for its task, so those objects outlive the threads even if the test leaves early.
  std::vector<std::future<int>> clients;  // -1: the handshake failed
  for (int c = 0; c < 3; ++c) {
    clients.push_back(std::async(std::launch::async, [&] {
      // A destructor does the counting so that the early return after a failed handshake is
      // counted too.
      struct Done {
        std::atomic<int>& n;
        ~Done() { --n; }
      } done{flooding};
      // Several rounds: a client the server has closed comes back and floods again.
      for (int round = 0; round < 4; ++round) {
        WebSocketTestClient ws;
        if (ws.connect(server.port(), "/never-reads") != 101) return -1;
        // Messages at the limit and far over it, as fast as the socket takes them.
        for (int i = 0; i < 100 && ws.send(i % 2 ? large : small); ++i) {
        }
        while (ws.receive()) {
        }  // the server closed it (a close frame, or a reset under the flood)
      }
      return 0;
    }));
  }
  // Sampled while the clients are connected and sending: what the server
  // holds for them shows here, not after they left.
  const auto [peak, samples] = testing::peak_resident_while(flooding, before);
  for (auto& c : clients) EXPECT_EQ(c.get(), 0);
  EXPECT_GT(samples, 3) << "the flood lasted long enough to be sampled";
  // A client offers up to 50 small and 50 large messages a round, about 203 MiB, so a server that
  // buffered them would go well past the 64 MiB allowed here.
  EXPECT_LT(peak, before + 64 * 1024 * 1024);
  EXPECT_TRUE(server.connections_reach_zero());
}

TEST(WebSocketDeadlineTest, PeerThatStopsReadingIsClosedAfterTheWriteTimeout) {
  HttpServerOptions options;
  options.write_timeout = 500ms;
  TestServer server(websocket_routes(), options);
  HttpTestClient stalled(server.port(), 10s, 4096);
  ASSERT_TRUE(
      stalled.send_raw("GET /floods HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  // Waits for the connection to be counted first; otherwise the check for zero could pass before
  // the server had accepted it.
  ASSERT_TRUE(server.connections_reach(1));
  EXPECT_TRUE(server.connections_reach_zero(10s));
}

TEST(WebSocketPacingTest, PacedSendsWaitForAClientThatDoesNotRead) {
  // Written by the handler and read by the test on another thread, hence atomic; shared ownership
  // keeps it alive for whichever lets go last.
  auto queued = std::make_shared<std::atomic<int>>(0);
  Router router;
  router.get("/paced", websocket_route([queued](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
               const std::string frame(256 * 1024, 'p');
               while (co_await ws->send_text_paced(frame)) ++*queued;
             }));
  HttpServerOptions options;
  // Must be longer than the 1.5 s watched below, or the count could stand still because the
  // connection was closed and not because the sender waits.
  options.write_timeout = 3s;
  TestServer server(std::move(router), options);
  HttpTestClient stalled(server.port(), 10s, 4096);
  ASSERT_TRUE(
      stalled.send_raw("GET /paced HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  // The first second lets the socket buffers fill; the next half second must then add nothing.
  std::this_thread::sleep_for(1s);
  const int after_one_second = queued->load();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(queued->load(), after_one_second) << "the sender waits instead of queueing more";
  // 64 frames of 256 KiB make 16 MiB, a loose ceiling that leaves room for different socket buffer
  // sizes.
  EXPECT_LT(after_one_second, 64) << "what the socket buffers took, and two more";
  EXPECT_TRUE(server.connections_reach_zero(10s)) << "the write time-out still closes the stalled client";
}

TEST(WebSocketDeadlineTest, PingsKeepAnIdleConnectionOpen) {
  HttpServerOptions options;
  options.websocket_idle_timeout = 600ms;
  TestServer server(websocket_routes(), options);
  WebSocketTestClient ws;  // answers pings while it waits in receive()
  ASSERT_EQ(ws.connect(server.port(), "/late"), 101);
  EXPECT_EQ(ws.receive().value_or("<closed>"), "late");

  // A client that never reads answers no ping and is closed.
  HttpTestClient silent(server.port());
  ASSERT_TRUE(
      silent.send_raw("GET /late HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  // The handler would sleep on for an hour after its message, so a close seen here comes from the
  // unanswered pings.
  EXPECT_TRUE(silent.wait_closed());
}

}  // namespace
}  // namespace vexa::server::net
