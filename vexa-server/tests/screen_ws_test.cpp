// The live WebSocket of a screen, over the whole application on a loopback port.
#include "vexa-server/src/api/screen_ws.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/tests/http_test_client.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::api {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestClient;
using testing::WebSocketTestClient;

constexpr std::string_view kUpgradeHeaders =
    "Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

std::uint64_t tick_of(const std::string& message) {
  static const std::regex tick(R"(^\{"timestamp":"[^"]*","tick":(\d+),)");
  std::smatch m;
  return std::regex_search(message, m, tick) ? std::stoull(m[1]) : 0;
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return condition();
}

// The application on a free loopback port over a project with the screen
// line-1 (simulated, polled every 100 ms) and a broken screen file.
class LiveScreenTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const project::ProjectStore store{dir_};
    auto doc =
        project::testing::screen("line-1", {project::testing::unit("p1", "泵", {project::testing::point("t1")})});
    ASSERT_TRUE(project::save_screen(store, doc));
    project::testing::write_file(dir_ / "project" / "screens" / "broken" / "screen.json", "{\"id\": ");
    project::testing::write_file(dir_ / "project" / "collect.json",
                                 R"({"mode": "sim", "poll_interval_ms": 100, "channels": []})");
    app_ = process::build_app(dir_, std::nullopt, "console", process::AppContext{async_.executor(), async_.blocking()})
               .value();
    auto bound = net::HttpServer::bind(async_.executor(), net::SocketAddr::v4("127.0.0.1", 0));
    ASSERT_TRUE(bound);
    server_ = std::move(*bound);
    server_->start(app_.router);
  }
  void TearDown() override {
    if (loop_) loop_->abort();
    if (server_) async_.block_on(server_->shutdown(2s));
    server_.reset();
    TempDirTest::TearDown();
  }

  void start_loop() { loop_ = collect::runtime::spawn_collect_loop(app_.state.runtime, async_.executor()); }
  std::uint16_t port() const { return server_->local_address().port; }
  collect::Runtime& rt() { return *app_.state.runtime; }
  std::set<std::string> watched() { return collect::runtime::watched_screen_ids(rt()); }
  // A copy of the latest frame of line-1 with `tick`, published to its watchers.
  void publish(std::uint64_t tick, std::string big_label = {}) {
    std::optional<collect::ScreenSnapshot> frame;
    {
      rt().live.update([&](collect::CollectState& cs) { frame = cs.latest_frame("line-1"); });
    }
    ASSERT_TRUE(frame);
    frame->tick = tick;
    if (!big_label.empty()) frame->points["t1"].label = std::move(big_label);
    collect::runtime::publish_screen_frame(rt(), "line-1", *frame);
  }

  core::AsyncRuntime async_{4, 2};
  process::App app_;
  std::unique_ptr<net::HttpServer> server_;
  std::optional<collect::runtime::CollectLoopHandle> loop_;
};

TEST_F(LiveScreenTest, UpgradeRequestsAreCheckedBeforeTheScreenIsLoaded) {
  const std::string full(kUpgradeHeaders);
  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string body;  // a prefix of the body
    bool plain_text;
  };
  const Case cases[] = {
      {"a page visit", "GET /api/ws/screens/line-1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400,
       "Connection header did not include 'upgrade'", true},
      {"a page visit of an unknown screen", "GET /api/ws/screens/none-such HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400,
       "Connection header did not include 'upgrade'", true},
      {"keep-alive before Upgrade, WebSocket in capitals",
       "GET /api/ws/screens/line-1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: WebSocket\r\n"
       "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
       "Sec-WebSocket-Version: 13\r\n\r\n",
       101, "", false},
      {"another protocol",
       "GET /api/ws/screens/line-1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       400, "`Upgrade` header did not include 'websocket'", true},
      {"no key",
       "GET /api/ws/screens/line-1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 13\r\n\r\n",
       400, "`Sec-WebSocket-Key` header missing", true},
      {"version 8",
       "GET /api/ws/screens/line-1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
       400, "`Sec-WebSocket-Version` header did not include '13'", true},
      {"HTTP/1.0", "GET /api/ws/screens/line-1 HTTP/1.0\r\n" + full + "\r\n", 426,
       "WebSocket request couldn't be upgraded since no upgrade state was present", true},
      {"an unknown screen", "GET /api/ws/screens/none-such HTTP/1.1\r\n" + full + "\r\n", 404,
       R"({"error":"找不到画面：none-such"})", false},
      {"an upper-case id", "GET /api/ws/screens/Line-1 HTTP/1.1\r\n" + full + "\r\n", 404,
       R"({"error":"找不到画面：Line-1"})", false},
      {"a broken screen file", "GET /api/ws/screens/broken HTTP/1.1\r\n" + full + "\r\n", 500,
       R"({"error":"解析画面 JSON 失败：)", false},
      {"an id that is no UTF-8", "GET /api/ws/screens/%FF HTTP/1.1\r\n" + full + "\r\n", 400,
       "Invalid URL: Invalid UTF-8 in `id`", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestClient client(port());
    const auto res = client.raw(c.request);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_TRUE(res->body.starts_with(c.body)) << res->body;
    if (c.plain_text) {
      EXPECT_EQ(res->headers.get("content-type"), "text/plain; charset=utf-8");
    }
  }
  HttpTestClient head(port());
  const auto res = head.raw("HEAD /api/ws/screens/line-1 HTTP/1.1\r\n" + full + "\r\n", true);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405) << "Request method must be `GET`";
}

TEST_F(LiveScreenTest, TheCurrentFrameComesFirstThenEachNewTick) {
  start_loop();
  WebSocketTestClient ws;
  ASSERT_EQ(ws.connect(port(), "/api/ws/screens/line-1"), 101);
  const auto first = ws.receive();
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("points":{"t1":{"id":"t1",)"), std::string::npos) << *first;
  std::uint64_t tick = tick_of(*first);
  ASSERT_GE(tick, 1u);
  EXPECT_EQ(watched(), std::set<std::string>{"line-1"});
  // Each message is a newer frame; on a loaded machine a frame published
  // while the previous one is still on the wire may be overtaken by the next.
  for (int i = 0; i < 3; ++i) {
    const auto next = ws.receive();
    ASSERT_TRUE(next);
    EXPECT_GT(tick_of(*next), tick);
    tick = tick_of(*next);
  }
  ASSERT_TRUE(ws.close());
  EXPECT_TRUE(eventually([&] { return watched().empty(); }));
}

TEST_F(LiveScreenTest, AScreenWithoutAFrameIsCollectedForTheFirstMessageAndStaleFramesAreSkipped) {
  WebSocketTestClient ws;
  ASSERT_EQ(ws.connect(port(), "/api/ws/screens/line-1"), 101);
  EXPECT_EQ(tick_of(ws.receive().value_or("")), 1u);
  publish(5);
  EXPECT_EQ(tick_of(ws.receive().value_or("")), 5u);
  publish(3);  // built before 5, published after it
  publish(6);
  EXPECT_EQ(tick_of(ws.receive().value_or("")), 6u);
}

TEST_F(LiveScreenTest, ClientMessagesAreIgnoredAndPingsAnswered) {
  start_loop();
  WebSocketTestClient ws;
  ASSERT_EQ(ws.connect(port(), "/api/ws/screens/line-1"), 101);
  ASSERT_TRUE(ws.receive());
  // More than the inbox holds: the session reads them all and answers none.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(ws.send("hello " + std::to_string(i)));
  ASSERT_TRUE(ws.ping("abc"));
  std::uint64_t last = 0;
  for (int i = 0; i < 50 && ws.pongs().empty(); ++i) {
    const auto message = ws.receive();
    ASSERT_TRUE(message) << "the connection stays open";
    EXPECT_GT(tick_of(*message), last) << "only frames come back";
    last = tick_of(*message);
  }
  EXPECT_EQ(ws.pongs(), std::vector<std::string>{"abc"});
  EXPECT_TRUE(ws.receive());
}

TEST_F(LiveScreenTest, DeletingTheScreenClosesItsSockets) {
  WebSocketTestClient a, b;
  // One after the other, so that only the first runs a collection cycle
  // (whose frame would reach the other as a newer one).
  ASSERT_EQ(a.connect(port(), "/api/ws/screens/line-1"), 101);
  ASSERT_TRUE(a.receive());
  ASSERT_EQ(b.connect(port(), "/api/ws/screens/line-1"), 101);
  ASSERT_TRUE(b.receive());
  EXPECT_EQ(rt().frames.watchers("line-1"), 2u);
  std::filesystem::remove_all(dir_ / "project" / "screens" / "line-1");
  collect::runtime::forget_screen(rt(), "line-1");
  for (auto* ws : {&a, &b}) {
    EXPECT_FALSE(ws->receive());
    EXPECT_EQ(ws->close_code(), 1000);
  }
  EXPECT_TRUE(eventually([&] { return watched().empty(); }));
  WebSocketTestClient late;
  EXPECT_EQ(late.connect(port(), "/api/ws/screens/line-1"), 404);
}

TEST_F(LiveScreenTest, AClientThatStopsReadingSkipsToTheNewestFrame) {
  WebSocketTestClient ws(10s, 4096);
  ASSERT_EQ(ws.connect(port(), "/api/ws/screens/line-1"), 101);
  ASSERT_TRUE(ws.receive());
  // Frames of 1 MiB while the client reads nothing: the socket buffers and
  // the session's two places fill up, the rest are skipped.
  constexpr std::uint64_t kLast = 60;
  const std::string big(1 << 20, 'x');
  for (std::uint64_t tick = 2; tick <= kLast; ++tick) {
    publish(tick, big);
    std::this_thread::sleep_for(5ms);
  }
  std::vector<std::uint64_t> ticks;
  while (ticks.empty() || ticks.back() != kLast) {
    const auto message = ws.receive();
    ASSERT_TRUE(message);
    ticks.push_back(tick_of(*message));
    ASSERT_LT(ticks.size(), 20u) << "no backlog of skipped frames";
  }
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GT(ticks[i], ticks[i - 1]);
}

}  // namespace
}  // namespace vexa::server::api
