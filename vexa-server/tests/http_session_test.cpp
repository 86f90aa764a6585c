// The deadlines and limits of one HTTP connection, with the time-outs
// lowered through the server's options.
#include "vexa-server/src/net/http_session.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "vexa-server/src/net/answer_compression.hpp"
#include "vexa-server/src/net/compress.hpp"
#include "vexa-server/src/net/event_stream.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/plain_answer.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/net/websocket.hpp"
#include "vexa-server/tests/http_test_client.hpp"
#include "vexa-server/tests/http_test_handlers.hpp"

namespace vexa::server::net {
namespace {

using testing::body_size;
using testing::hello;
using testing::HttpTestClient;
using testing::sleep_for;
using testing::TestServer;
using namespace std::chrono_literals;

// Size of the /big answer and, doubled, of the kept answers further down.
// ProgressKeepsSlowClientsAlive depends on it for its timing: a smaller body would be read before
// the write deadline had passed even once.
constexpr std::size_t kBigBody = 8 * 1024 * 1024;

asio::awaitable<Response> big(Request) { co_return Response::text(200, std::string(kBigBody, 'x')); }

// The longest answer that is written at once; every byte tells its place.
std::string quarter_body() {
  // The letter steps by 7 per byte and by one more every 251 bytes. Without the second term the
  // text would repeat every 26 bytes, and losing 26 of them would go unseen. Byte 0 is 'a', byte 1
  // is 'h', and byte 251 is 'a' + (1757 + 1) % 26 = 'q'.
  std::string body(kPlainAnswerBodyLimit, ' ');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return body;
}

asio::awaitable<Response> quarter(Request) { co_return Response::text(200, quarter_body()); }

// Reports the path and host as the handler sees them, after parsing and the filters. It is routed
// under both /host and /api/host, so a test can read the host back from a plain GET or send a POST
// through the origin guard.
asio::awaitable<Response> host_seen(Request req) {
  co_return Response::text(200, req.path + " " + std::string(req.headers.get("host").value_or("")));
}

// Sends until `send` reports failure, which is the only way out of the loop. The stream therefore
// never ends by itself, and a client that stops reading leaves it waiting in a write.
asio::awaitable<Response> endless_events(Request) {
  co_return event_stream_response([](EventStream& events) -> asio::awaitable<void> {
    const std::string data(64 * 1024, 'e');
    while (true) {
      const bool sent = co_await events.send("tick", data);
      if (!sent) co_return;
    }
  });
}

// After its one event the stream stays open and silent for an hour, far longer than a test runs,
// so it holds a connection place until the server or the client ends it.
asio::awaitable<Response> one_event(Request) {
  co_return event_stream_response([](EventStream& events) -> asio::awaitable<void> {
    co_await events.send("tick", "hello");
    co_await sleep_for(1h);
  });
}

// For the first 500 ms no response exists yet, which gives a test time to act on the server before
// it learns that the answer is a stream.
asio::awaitable<Response> late_event_stream(Request req) {
  co_await sleep_for(500ms);
  co_return co_await one_event(std::move(req));
}

// Answers with the length of x-big and echoes at most its first 100 bytes: a value of 40000 bytes
// gives the body "40000" and a 100-byte x-echo. A request without the field counts as length 0.
asio::awaitable<Response> big_header_size(Request req) {
  Response res = Response::text(200, std::to_string(req.headers.get("x-big").value_or("").size()));
  res.headers.add("x-echo", std::string(req.headers.get("x-big").value_or("").substr(0, 100)));
  co_return res;
}

Router session_routes() {
  Router router;
  router.get("/hello", hello)
      .post("/size", body_size)
      .get("/big", big)
      .get("/quarter", quarter)
      .post("/api/host", host_seen)
      .get("/host", host_seen)
      .get("/events", endless_events)
      .get("/sse", one_event)
      .get("/late-sse", late_event_stream)
      .get("/header-size", big_header_size);
  // The origin guard is what turns the foreign or doubled Origin fields of the tests below into
  // 403. It covers every route here, so a POST test that sends an Origin must name the server's
  // own authority to reach its handler.
  router.filter(net::same_origin_guard(true));
  router.filter(insert_peer_ip);
  return router;
}

// Options not set here keep their defaults. Tests that use these values look at the server after
// 100 ms and expect it still to be busy, so the deadlines must stay well above that pause.
HttpServerOptions short_deadlines() {
  HttpServerOptions options;
  options.head_timeout = 500ms;
  options.head_complete_timeout = 500ms;
  options.body_timeout = 500ms;
  options.body_min_time = 500ms;
  options.write_timeout = 500ms;
  options.websocket_idle_timeout = 500ms;
  return options;
}

// Each case stops at a different point of the exchange. A client that still owes a request, or the
// rest of one, is told 408 before the close; one that merely rests between two requests is closed
// without an answer, since nothing it sent is left open.
TEST(HttpDeadlineTest, StalledRequestsAreClosedWithOrWithout408) {
  TestServer server(session_routes(), short_deadlines());
  struct Case {
    std::string name;
    std::string first_request;  // answered before the stall; empty for none
    std::string stall;          // sent, then nothing more
    bool expect_408;
  };
  const std::vector<Case> cases = {
      {"nothing sent on a new connection", "", "", true},
      {"half a head", "", "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n", true},
      {"head, then half the body", "", "POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc", true},
      {"idle keep-alive after an answer", "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", false},
      {"half a second head after an answer", "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET /hel", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestClient client(server.port());
    if (!c.first_request.empty()) {
      auto first = client.raw(c.first_request);
      ASSERT_TRUE(first);
      EXPECT_EQ(first->status, 200);
    }
    if (!c.stall.empty()) {
      ASSERT_TRUE(client.send_raw(c.stall));
    }
    if (c.expect_408) {
      // Passing an empty string to `raw` sends no bytes and only waits for the next answer, here
      // the refusal the server sends by itself.
      auto refusal = client.raw("");
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->status, 408);
      EXPECT_FALSE(refusal->keep_alive);
    }
    EXPECT_TRUE(client.wait_closed());
  }
  EXPECT_TRUE(server.connections_reach_zero());
}

TEST(HttpDeadlineTest, ProgressKeepsSlowClientsAlive) {
  // Deadlines of a second, for progress; both clients below take about two.
  // (The system wakes a blocked writer only once a good part of the send
  // buffer is free, which the write deadline must leave room for.)
  HttpServerOptions options;
  // These are limits on time without progress. Each client takes about twice as long in all, so
  // the test fails if a deadline is counted from the start of the transfer instead of from the
  // last progress.
  options.head_timeout = options.body_timeout = options.write_timeout = 1s;
  TestServer server(session_routes(), options);
  HttpTestClient uploader(server.port());
  ASSERT_TRUE(uploader.send_raw("POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20\r\n\r\n"));
  // Twenty bytes at 100 ms each take 2 s against a body deadline of 1 s, while the single gaps
  // stay at a tenth of it.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(uploader.send_raw("x"));
  }
  auto answer = uploader.raw("");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "20");

  // A reader that takes an 8 MiB answer slowly but steadily gets all of it.
  HttpTestClient reader(server.port(), 10s, 64 * 1024);
  ASSERT_TRUE(reader.send_raw("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  // 8 MiB in steps of 64 KiB makes 128 reads, and with 15 ms between them about 1.9 s, which is
  // longer than the write deadline of 1 s.
  EXPECT_GE(reader.read_slowly(kBigBody, 64 * 1024, 15ms), kBigBody);
}

TEST(HttpDeadlineTest, ReadersThatStopAreCutOff) {
  TestServer server(session_routes(), short_deadlines());
  // One target has a body of known length and the other an event stream without end, so the write
  // deadline is checked for both ways of writing an answer.
  for (const std::string target : {"/big", "/events"}) {
    SCOPED_TRACE(target);
    HttpTestClient stalled(server.port(), 10s, 4096);
    ASSERT_TRUE(stalled.send_raw("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(server.connections_reach(1));
    // 100 ms lies well inside the write deadline of 500 ms. Seeing the connection open now and
    // gone later ties the close to the deadline; `stalled` has to stay in scope until then, or its
    // own disconnect would bring the count to zero.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.server().open_connections(), 1u) << "the answer is being written";
    EXPECT_TRUE(server.connections_reach_zero()) << "the write makes no progress and times out";
  }
}

TEST(HttpSessionTest, HeadsOfEverySizeOnOneConnection) {
  // The fields of each request and answer live in the connection's arena,
  // which is reused from one request to the next.
  TestServer server(session_routes(), HttpServerOptions{});
  HttpTestClient client(server.port());
  // Short values follow long ones, so bytes left over in reused memory would show up in a later,
  // smaller request.
  for (const std::size_t size : {10, 5000, 40000, 3, 60000, 100}) {
    SCOPED_TRACE(size);
    // The fill letter depends on the size and differs for all six: 10 gives 'k', 5000 gives 'i',
    // 40000 gives 'm', 3 gives 'd', 60000 gives 's' and 100 gives 'w'. An echo of an earlier
    // request's value therefore cannot pass as the right one.
    const std::string value(size, static_cast<char>('a' + size % 26));
    auto res = client.request("GET", "/header-size", {{"x-big", value}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, std::to_string(size));
    EXPECT_EQ(res->headers.get("x-echo").value_or(""), value.substr(0, 100));
  }
}

TEST(HttpSessionTest, PipelinedRequestsAreAnsweredInOrder) {
  // Heads (and a body) that arrive together with the ones before them are
  // parsed from the connection's buffer, each answered once and in order,
  // the HEAD answer without its body; an answer too large for the socket's
  // buffer is finished before the next request is read.
  TestServer server(session_routes(), HttpServerOptions{});
  HttpTestClient client(server.port());
  const std::string get = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string post = "POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nabcde";
  const std::string head = "HEAD /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string big = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // All six requests leave in one send, before any answer is read. The expectations below have to
  // keep this same order, because answers carry nothing that links them to their request.
  ASSERT_TRUE(client.send_raw(get + post + head + get + big + get));
  // `no_body` tells the client that a HEAD answer ends with its head. Otherwise it would take the
  // announced length as a body to come and swallow the start of the next answer. A failed
  // ASSERT_TRUE in here returns from the lambda only, not from the test.
  const auto expect = [&](int status, const std::string& body, bool no_body = false) {
    auto res = client.raw("", no_body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    EXPECT_EQ(res->body, body);
  };
  expect(200, "hello");
  expect(200, "5");
  expect(200, "", true);
  expect(200, "hello");
  {
    // Only the size is compared for the big body; the small answer after it then shows that the
    // stream of answers is still in step.
    auto res = client.raw("");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.size(), kBigBody);
  }
  expect(200, "hello");
  // The connection is still usable.
  auto last = client.request("GET", "/hello");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, "hello");
}

TEST(HttpSessionTest, AnswersTheSocketTakesInPartsArriveWhole) {
  // The client reads nothing until the socket's buffers are full (loopback
  // ones hold a few MiB), so the later answers leave in parts: each
  // arrives whole and in order.
  constexpr int kAnswers = 24;
  TestServer server(session_routes(), HttpServerOptions{});
  HttpTestClient stalled(server.port(), 10s, 4096);
  std::string requests;
  for (int i = 0; i < kAnswers; ++i) requests += "GET /quarter HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(stalled.send_raw(requests + "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  // Gives the server time to write until the socket takes no more, before the first read below
  // frees any room.
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < kAnswers; ++i) {
    auto res = stalled.raw("");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->headers.get("content-length").value_or(""), std::to_string(quarter_body().size()));
    // Comparing inside EXPECT_TRUE keeps the bodies out of a failure message, which then shows
    // just the index and the size received.
    EXPECT_TRUE(res->body == quarter_body()) << i << ": " << res->body.size();
  }
  // This request was sent behind all the large ones. A byte too many or too few in any of them
  // would spoil the parsing of this last answer.
  auto last = stalled.raw("");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, "hello");
}

TEST(HttpConnectionCapTest, AtTheCapANewClientTakesTheOldestIdlePlace) {
  HttpServerOptions options;
  // The loop below fills exactly this many places, each with a client that has had one answer and
  // now waits idle, so the newcomer can get in only if one of them is closed.
  options.max_connections = 8;
  TestServer server(session_routes(), options);
  std::vector<std::unique_ptr<HttpTestClient>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<HttpTestClient>(server.port()));
    ASSERT_TRUE(held.back()->request("GET", "/hello"));
    // A client can read its answer before the server's thread notes the
    // connection idle: distinct idle times keep "oldest" unambiguous.
    std::this_thread::sleep_for(20ms);
  }
  HttpTestClient newcomer(server.port(), 2s);
  auto answer = newcomer.request("GET", "/hello");
  ASSERT_TRUE(answer) << "an idle keep-alive connection makes room";
  EXPECT_EQ(answer->body, "hello");
  EXPECT_TRUE(held.front()->wait_closed()) << "the one idle longest was closed";
  // The last held client was idle for the shortest time. Its old connection must still answer,
  // which shows that eviction goes by idle time and did not clear more places than needed.
  auto second = held.back()->request("GET", "/hello");
  ASSERT_TRUE(second) << "the most recently used one stays";
}

// Two rules are checked in turn. With nothing but streams at the cap the oldest stream goes; once
// an idle keep-alive connection exists it goes first, although it is younger than every stream.
TEST(HttpConnectionCapTest, StreamsAreEvictedAfterIdleConnectionsOldestFirst) {
  HttpServerOptions options;
  options.max_connections = 4;
  TestServer server(session_routes(), options);
  std::vector<std::unique_ptr<HttpTestClient>> streams;
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::make_unique<HttpTestClient>(server.port(), 1s));
    ASSERT_TRUE(streams.back()->send_raw("GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // Waiting for the event makes sure that this stream is already running before the next one
    // starts, so the start order on the server is the order in `streams`.
    ASSERT_TRUE(streams.back()->read_until("hello"));
    std::this_thread::sleep_for(20ms);  // distinct start times
  }
  // Watchers at the cap no longer lock everyone else out.
  HttpTestClient normal(server.port(), 2s);
  const auto answer = normal.request("GET", "/hello");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(streams[0]->wait_closed()) << "the oldest stream made room";
  // (A client's wait that times out drops its socket: the others are
  // counted instead.)
  EXPECT_TRUE(server.connections_reach(4)) << "one place was enough";

  // `normal` now waits idle for its next request: it goes before any stream.
  std::this_thread::sleep_for(100ms);
  HttpTestClient next(server.port(), 2s);
  const auto second = next.request("GET", "/hello");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  EXPECT_TRUE(normal.wait_closed()) << "the idle keep-alive connection made room";
  EXPECT_TRUE(server.connections_reach(4)) << "the three younger streams and `next`";
}

TEST(HttpConnectionCapTest, AnEvictedWatcherIsToldToTryAgainLater) {
  Router router = session_routes();
  // The socket sends one frame and is then held for an hour. Receiving that frame tells the test
  // that the watcher's handler has started, which fixes the order in which the two watchers began.
  router.get("/watch", [](Request req) -> asio::awaitable<Response> {
    co_return upgrade_websocket(req, [](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
      ws->send_text("frame");
      co_await sleep_for(1h);
    });
  });
  HttpServerOptions options;
  options.max_connections = 2;
  TestServer server(std::move(router), options);
  testing::WebSocketTestClient oldest, newer;
  ASSERT_EQ(oldest.connect(server.port(), "/watch"), 101);
  ASSERT_EQ(oldest.receive().value_or(""), "frame");
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(newer.connect(server.port(), "/watch"), 101);
  ASSERT_EQ(newer.receive().value_or(""), "frame");

  HttpTestClient normal(server.port(), 2s);
  const auto answer = normal.request("GET", "/hello");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // An empty result means that the socket ended without another message. The close code is read
  // only after this, since it arrives with the closing; 1013 is the WebSocket code for "try again
  // later".
  EXPECT_FALSE(oldest.receive().has_value());
  EXPECT_EQ(oldest.close_code(), 1013);
  // An answered ping shows that the younger watcher's connection still works, so one eviction was
  // enough.
  EXPECT_TRUE(newer.ping("still here"));
}

TEST(HttpConnectionCapTest, StalledFloodLeavesRoomForNormalRequests) {
  // Production deadlines: only eviction can make room while the flood holds
  // every place.
  HttpServerOptions options;
  options.max_connections = 32;
  TestServer server(session_routes(), options);
  // The flood takes these in turn, 40 clients each: half a head, half a body, and nothing at all.
  // None of them is an idle keep-alive connection, so room has to come from connections stuck in
  // the middle of a request.
  const std::vector<std::string> stalls = {
      "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n",
      "POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nabc",
      "",
  };
  std::vector<std::unique_ptr<HttpTestClient>> stalled;
  for (int i = 0; i < 120; ++i) {
    stalled.push_back(std::make_unique<HttpTestClient>(server.port()));
    const auto& bytes = stalls[i % stalls.size()];
    if (!bytes.empty()) {
      ASSERT_TRUE(stalled.back()->send_raw(bytes));
    }
  }
  // 120 clients have connected but the server may hold 32, so at least 88 of them must have been
  // dropped by the time the newcomer arrives.
  ASSERT_TRUE(server.connections_reach(32));
  HttpTestClient normal(server.port(), 2s);
  auto answer = normal.request("GET", "/hello");
  ASSERT_TRUE(answer) << "answered at once, with all 120 stalled clients still connected";
  EXPECT_EQ(answer->body, "hello");
}

// Checks the limits on a whole head and a whole body, which progress does not extend, unlike the
// deadlines in ProgressKeepsSlowClientsAlive. Sending all 80 bytes of a slow case would take 8 s,
// against limits of 600 ms.
TEST(HttpDeadlineTest, SlowHeadsAndTricklingBodiesHaveWholeDeadlines) {
  struct Case {
    std::string name;
    std::string start;
    std::size_t bytes;  // sent one at a time, `pause` apart
    std::chrono::microseconds pause;
    // Used as `head_complete_timeout`. The flooded case has a much shorter one because its bytes
    // are sent without a pause and would otherwise run out before the deadline.
    std::chrono::milliseconds head_deadline;
  };
  // Always progress, for far longer than the deadline, and the client stops
  // once the server has answered. The refusal must come while bytes still
  // come, however late the machine lets either side run. A flood keeps a
  // finished read waiting for the server whenever its deadline passes.
  const std::vector<Case> cases = {
      {"a head", "GET /hello HTTP/1.1\r\n", 80, 100ms, 600ms},
      {"a body", "POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 80\r\n\r\n", 80, 100ms, 600ms},
      {"a flooded head", "GET /hello HTTP/1.1\r\n", 60'000, 0us, 20ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServerOptions options;
    options.head_complete_timeout = c.head_deadline;
    options.body_min_time = 600ms;
    // The trickled body brings about ten bytes a second, far below this rate, so its progress
    // cannot earn it more time.
    options.body_min_rate = 1024 * 1024;
    TestServer server(session_routes(), options);
    HttpTestClient client(server.port());
    ASSERT_TRUE(client.send_raw(c.start));
    std::size_t sent = 0;
    // Stops at whichever comes first: all bytes sent, an answer ready to be read, or a failed send
    // because the server has closed. The last two both leave `sent` below `c.bytes`, which the
    // final check relies on.
    while (sent < c.bytes && !client.answer_waiting() && client.send_raw("x")) {
      ++sent;
      if (c.pause > 0us) std::this_thread::sleep_for(c.pause);
    }
    auto refusal = client.raw("");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 408);
    EXPECT_LT(sent, c.bytes) << "refused only once the trickle ended";
  }
}

// Each case gets its own connection, because each must end with exactly one refusal and a close.
// After framing that can be read in two ways the server cannot know where the next request starts,
// so keeping the connection would be wrong even with the right status.
TEST(HttpFramingTest, AmbiguousFramingIsRefusedAndCloses) {
  TestServer server(session_routes(), HttpServerOptions{});
  struct Case {
    std::string name;
    std::string head;
    int status;
  };
  // Shared start of most cases. The lines that end the head are left out, so a case can add its
  // own fields and must close the head itself.
  const std::string h = "POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::vector<Case> cases = {
      {"a coding other than chunked", h + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {"chunked not last", h + "Transfer-Encoding: chunked, identity\r\n\r\n", 400},
      {"identity with a length", h + "Transfer-Encoding: identity\r\nContent-Length: 5\r\n\r\n", 400},
      {"a length, then chunked", h + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"chunked twice", h + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"an unknown coding before chunked", h + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"two hosts", h + "Host: other.example\r\nContent-Length: 0\r\n\r\n", 400},
      {"obs-fold", h + "X-A: one\r\n two\r\nContent-Length: 0\r\n\r\n", 400},
      {"obs-fold with a tab", h + "X-A: one\r\n\ttwo\r\nContent-Length: 0\r\n\r\n", 400},
      {"bare line feeds", "GET /hello HTTP/1.1\nHost: 127.0.0.1\n\n", 400},
      {"two origins", h + "Origin: http://127.0.0.1\r\nOrigin: http://evil.example\r\nContent-Length: 0\r\n\r\n", 403},
      {"HTTP/1.1 without Host", "GET /hello HTTP/1.1\r\n\r\n", 400},
      {"an asterisk target", "GET * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"an authority target", "GET 127.0.0.1:80 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"OPTIONS * (no options of the server's own)", "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestClient client(server.port());
    // A smuggled second request follows the head; it must never run.
    auto res = client.raw(c.head + "0\r\n\r\nGET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_FALSE(res->keep_alive);
    EXPECT_TRUE(client.wait_closed());
  }
  HttpTestClient chunked(server.port());
  // The capital letter is deliberate input: names of transfer codings do not depend on case. The
  // chunk of three bytes, "abc", gives the handler's answer "3".
  auto ok = chunked.raw(h + "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "3") << "plain chunked bodies still work";
  HttpTestClient old_client(server.port());
  auto without_host = old_client.raw("GET /hello HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(without_host);
  EXPECT_EQ(without_host->status, 200) << "HTTP/1.0 has no Host to require";
}

TEST(HttpTargetTest, AbsoluteFormIsRoutedByPathThroughTheGuards) {
  TestServer server(session_routes(), HttpServerOptions{});
  HttpTestClient client(server.port());
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  // The target and Host name different servers, so the body shows which one the handler got. It
  // also shows that the path reaches the handler without "?x=1".
  auto plain = client.raw("GET http://" + authority + "/host?x=1 HTTP/1.1\r\nHost: other.example\r\n\r\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "/host " + authority) << "the target's authority replaces Host";

  // The guard judges the authority of the target: a foreign one is refused
  // even though Host names the server.
  auto foreign = client.raw("POST HTTP://evil.example/api/host HTTP/1.1\r\nHost: " + authority +
                            "\r\nOrigin: http://evil.example\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  auto own = client.raw("POST http://" + authority + "/api/host HTTP/1.1\r\nHost: " + authority +
                        "\r\nOrigin: http://" + authority + "\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
}

TEST(EventStreamWireTest, Http10GetsACloseDelimitedStream) {
  TestServer server(session_routes(), HttpServerOptions{});
  HttpTestClient client(server.port());
  ASSERT_TRUE(client.send_raw("GET /sse HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  auto got = client.read_until("data: hello\n\n");
  ASSERT_TRUE(got);
  // `rfind` with position 0 can match only at the very start, so this tests that the answer begins
  // with the HTTP/1.0 status line.
  EXPECT_EQ(got->rfind("HTTP/1.0 200", 0), 0u) << *got;
  EXPECT_EQ(got->find("chunked"), std::string::npos) << *got;
  // The first event must follow the blank line of the head directly. With chunked coding a line
  // with the chunk's size would stand between them, which an HTTP/1.0 client would read as data.
  EXPECT_NE(got->find("\r\n\r\nevent: tick\ndata: hello\n\n"), std::string::npos) << *got;
}

TEST(EventStreamWireTest, StopBeforeTheStreamStartsAnswers503) {
  TestServer server(session_routes(), HttpServerOptions{});
  HttpTestClient client(server.port());
  // The request blocks until an answer arrives, so it runs on a thread of its own while this one
  // shuts the server down.
  auto answer = std::async(std::launch::async, [&] { return client.request("GET", "/late-sse"); });
  std::this_thread::sleep_for(100ms);  // the handler is still deciding
  // At this point about 400 ms of the handler's wait are left, less than the 2 s given to the
  // shutdown. The handler thus still returns its stream, but into a server that is stopping, and
  // the client gets 503 instead of the stream's head.
  server.runtime().block_on(server.server().shutdown(2s));
  auto res = answer.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_FALSE(res->keep_alive);
}

// A piece source over fixed bytes that records how its answer ended.
struct PieceRecord {
  // The server's side writes these fields while the test's thread polls them, hence the atomics.
  // The record is shared with the piece source, so it can still be read after the answer and its
  // source are gone.
  std::atomic<int> finished{0};
  std::atomic<bool> whole{false};
  std::atomic<int> pieces_asked{0};

  bool wait_finished() {
    // Polls for up to 5 s (500 times 10 ms). The result is true only for exactly one `finish`, so
    // a second call that has already happened counts as a failure too.
    for (int i = 0; i < 500 && finished == 0; ++i) std::this_thread::sleep_for(10ms);
    return finished == 1;
  }
};

class FixedPieces final : public PieceSource {
 public:
  // `fail_at`: the piece (0-based) that fails instead; `overlong`: the last
  // piece carries one byte more than announced.
  FixedPieces(std::string bytes, std::size_t piece, std::shared_ptr<PieceRecord> record, int fail_at = -1)
      : bytes_(std::move(bytes)), piece_(piece), record_(std::move(record)), fail_at_(fail_at) {}

  asio::awaitable<core::Result<std::string>> next() override {
    // Counts every request for a piece, the failing one included, and yields its 0-based index.
    // The default `fail_at_` of -1 matches no index, so such a source never fails.
    const int index = record_->pieces_asked++;
    if (index == fail_at_) co_return std::unexpected(core::Error("读取失败", core::ErrorKind::kInternal));
    // `substr` shortens the last piece by itself, and since the offset grows by what was really
    // taken it never passes the end. With 100'001 bytes in pieces of 4096, the 25th piece holds
    // the remaining 1697.
    std::string out = bytes_.substr(offset_, piece_);
    offset_ += out.size();
    co_return out;
  }
  asio::awaitable<void> finish(bool whole) override {
    // `whole` must be stored before `finished` goes up: `wait_finished` watches `finished`, and
    // the test reads `whole` right after it.
    record_->whole = whole;
    ++record_->finished;
    co_return;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t offset_ = 0;
  std::shared_ptr<PieceRecord> record_;
  int fail_at_;
};

Handler piece_route(std::string bytes, std::size_t piece, std::uint64_t announced, std::shared_ptr<PieceRecord> record,
                    int fail_at = -1) {
  // Each request gets a new source that starts at offset 0, while the record is shared by all of
  // them. The coroutine reads its captures through the stored lambda, so the handler must outlive
  // any request it is serving.
  return [=](Request) -> asio::awaitable<Response> {
    Response res;
    res.headers.set("content-type", "application/octet-stream");
    res.pieces = std::make_shared<FixedPieces>(bytes, piece, record, fail_at);
    // The announced length is independent of the bytes the source holds, which lets a test promise
    // less than the pieces deliver.
    res.piece_length = announced;
    co_return res;
  };
}

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i * 7 % 26);
  return out;
}

TEST(PieceAnswerTest, ExactBytesAndLengthThenTheConnectionGoesOn) {
  struct Case {
    std::string name;
    std::size_t size;
    std::size_t piece;
    bool head;
    int pieces_asked;
    bool whole;
  };
  // The count of pieces shows when the server stops asking: at the announced length, without one
  // more call to learn that the source is empty. An answer of length 0 counts as whole without any
  // piece, whereas a HEAD answer finishes as not whole, since its body was never sent.
  const std::vector<Case> cases = {
      {"one piece", 10, 64, false, 1, true},
      {"pieces with a short last one", 100'001, 4096, false, 25, true},
      {"an empty body asks for no piece", 0, 64, false, 0, true},
      {"HEAD gets the length and no body", 1000, 64, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<PieceRecord>();
    const std::string bytes = pattern(c.size);
    Router router = session_routes();
    router.get("/pieces", piece_route(bytes, c.piece, bytes.size(), record));
    TestServer server(std::move(router), HttpServerOptions{});
    HttpTestClient client(server.port());
    auto res = client.request(c.head ? "HEAD" : "GET", "/pieces");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->headers.get("content-length").value_or(""), std::to_string(c.size));
    EXPECT_EQ(res->body, c.head ? std::string() : bytes);
    // The client may have the last byte before the server calls `finish`, so the record is read
    // only after this wait.
    ASSERT_TRUE(record->wait_finished());
    EXPECT_EQ(record->whole, c.whole);
    EXPECT_EQ(record->pieces_asked, c.pieces_asked);
    auto after = client.request("GET", "/hello");
    ASSERT_TRUE(after) << "the connection carries the next request";
    EXPECT_EQ(after->body, "hello");
  }
}

TEST(PieceAnswerTest, AFailingOrOverlongPieceClosesTheConnection) {
  struct Case {
    std::string name;
    std::uint64_t announced;
    int fail_at;
  };
  // Both cases use 300 bytes in pieces of 100. In the first, one piece arrives and the next fails.
  // In the second, two pieces make 200 and the third would reach 300, past the announced 250.
  const std::vector<Case> cases = {
      {"the second piece fails", 300, 1},
      {"a piece longer than announced", 250, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<PieceRecord>();
    Router router = session_routes();
    router.get("/pieces", piece_route(pattern(300), 100, c.announced, record, c.fail_at));
    TestServer server(std::move(router), HttpServerOptions{});
    HttpTestClient client(server.port(), 2s);
    // The length is announced before the body, so the server can no longer turn the answer into an
    // error. Closing early is its way to tell the client that the body is incomplete, and the
    // client reports no answer.
    EXPECT_FALSE(client.request("GET", "/pieces")) << "the body ends short";
    EXPECT_TRUE(server.connections_reach_zero()) << "the server closes the connection";
    ASSERT_TRUE(record->wait_finished());
    EXPECT_FALSE(record->whole);
  }
}

TEST(PieceAnswerTest, AReaderThatStopsIsCutAtTheDeadlineAndFinishRuns) {
  auto record = std::make_shared<PieceRecord>();
  Router router = session_routes();
  // 32 MiB, or 512 pieces of 64 KiB, is far more than the socket's buffers take for a client that
  // does not read, so the answer is still unfinished when the write deadline comes.
  const std::size_t size = 32 * 1024 * 1024;
  router.get("/pieces", piece_route(std::string(size, 'p'), 64 * 1024, size, record));
  TestServer server(std::move(router), short_deadlines());
  HttpTestClient stalled(server.port(), 10s, 4096);
  ASSERT_TRUE(stalled.send_raw("GET /pieces HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(server.connections_reach(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(record->finished, 0) << "the answer is being written";
  EXPECT_TRUE(server.connections_reach_zero()) << "the write makes no progress and times out";
  ASSERT_TRUE(record->wait_finished());
  EXPECT_FALSE(record->whole);
}

}  // namespace
}  // namespace vexa::server::net

namespace vexa::server::net {
namespace {

// A kept answer as a listing keeps it: replaced by a new one when its
// inputs change, while answers of the old one may still be on their way.
class KeptAnswers {
 public:
  explicit KeptAnswers(char fill) { replace(fill); }
  void replace(char fill) {
    // The large value is built before the lock is taken, so requests wait only for the exchange of
    // a pointer.
    auto next = std::make_shared<const KeptJson>(bytes_of(fill));
    std::scoped_lock lock(mutex_);
    current_ = std::move(next);
  }
  // A JSON string of one repeated letter: 16 MiB between two quotes, 16777218 bytes in all. With
  // one letter per version, a single byte from the wrong version makes the comparison fail.
  static std::string bytes_of(char fill) { return "\"" + std::string(kBigBody * 2, fill) + "\""; }
  Router routes() {
    Router router;
    // The handler captures `this`, so the object must outlive the server that uses these routes;
    // the test below declares it before the server for that reason.
    router.get("/kept", [this](Request req) -> asio::awaitable<Response> {
      std::shared_ptr<const KeptJson> kept;
      {
        // The lock covers only the copy of the pointer. From then on this request has its own
        // share in the kept answer, and a `replace` at the same time cannot free it while `answer`
        // reads it.
        std::scoped_lock lock(mutex_);
        kept = current_;
      }
      Response res = kept->answer(accepts_gzip(req.headers));
      // Goes up only once the response has been made. When `answered` returns true, the answer is
      // therefore already tied to the old bytes, and a later `replace` cannot change which version
      // it carries.
      ++answered_;
      co_return res;
    });
    return router;
  }
  bool answered(int count) const {
    for (int i = 0; i < 500 && answered_ < count; ++i) std::this_thread::sleep_for(10ms);
    return answered_ >= count;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const KeptJson> current_;  // guarded by `mutex_`
  std::atomic<int> answered_{0};
};

TEST(SharedBodyTest, AnAnswerOnItsWayKeepsItsBytesWhenTheKeptOneIsReplaced) {
  // The first answer is far larger than the socket buffers of a client that
  // reads nothing yet, so it is still being written when the kept bytes are
  // replaced, their last other owner is gone and a second client is answered
  // with the new ones; then each client reads a whole, right body.
  KeptAnswers kept('a');
  TestServer server(kept.routes(), HttpServerOptions{});
  HttpTestClient stalled(server.port(), 10s, 4096);
  ASSERT_TRUE(stalled.send_raw("GET /kept HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(kept.answered(1));
  // Lets the handler return and drop its own share of the kept answer, and lets the write begin.
  // After that, `replace` takes away the last owner apart from the answer itself.
  std::this_thread::sleep_for(50ms);
  kept.replace('b');
  // Whatever reuses the freed memory must not show up in the first answer.
  const std::string reuse(kBigBody * 2, 'z');
  HttpTestClient fresh(server.port());
  auto second = fresh.request("GET", "/kept");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  EXPECT_TRUE(second->body == KeptAnswers::bytes_of('b')) << second->body.size();
  // Only now does the first client read. Most of its body leaves the server after the replacement,
  // so the whole 'a' text can arrive only if the answer kept its bytes alive.
  auto first = stalled.raw("");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->headers.get("content-length").value_or(""), std::to_string(KeptAnswers::bytes_of('a').size()));
  EXPECT_TRUE(first->body == KeptAnswers::bytes_of('a')) << first->body.size();
  EXPECT_EQ(reuse.front(), 'z');
}

}  // namespace
}  // namespace vexa::server::net
