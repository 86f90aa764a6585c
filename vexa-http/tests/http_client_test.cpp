#include "vexa-http/src/http_client.hpp"

#include <atomic>
#include <future>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-http/tests/fake_http_server.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::http {
namespace {

using namespace std::chrono_literals;
using vexa::testing::FakeAnswer;
using vexa::testing::FakeHttpServer;

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() : runtime_(1, 2) {
    auto made = make_http_client(runtime_.blocking());
    EXPECT_TRUE(made.has_value());
    client_ = std::move(*made);
  }

  HttpRequest get(std::string_view path) const {
    HttpRequest r;
    r.url = server_.url(path);
    r.timeout = 5s;
    return r;
  }

  core::AsyncRuntime runtime_;
  FakeHttpServer server_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(HttpClientTest, StatusBodyAndHeaders) {
  server_.on("/status", FakeAnswer{.status = 201, .headers = {{"X-Gateway-Version", "2.1"}}, .body = "{\"ok\":true}"});
  const auto result = client_->send_blocking(get("/status?x=1"));
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, "{\"ok\":true}");
  EXPECT_EQ(result->headers.find("x-gateway-version"), "2.1");
  EXPECT_EQ(result->headers.find("X-GATEWAY-VERSION"), "2.1");
  EXPECT_FALSE(result->headers.find("X-Missing").has_value());
  EXPECT_EQ(server_.count("/status"), 1u);

  const auto missing = client_->send_blocking(get("/nowhere"));
  ASSERT_TRUE(missing.has_value()) << "an error status is an answer, not a failure";
  EXPECT_EQ(missing->status, 404);
}

TEST_F(HttpClientTest, KeepsConnectionsForTheNextRequest) {
  server_.on("/values", FakeAnswer{.body = "{}"});
  for (int i = 0; i < 3; ++i) {
    HttpRequest r = get("/values");
    r.method = "POST";
    r.body = "{\"tagNames\":[]}";
    ASSERT_TRUE(client_->send_blocking(r).has_value());
  }
  EXPECT_EQ(server_.count("/values"), 3u);
  EXPECT_EQ(server_.connections(), 1u);
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAsGiven) {
  server_.on("/op", FakeAnswer{.body = "done"});
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::optional<std::string> content_type;
  };
  const std::vector<Case> cases = {
      {"GET", std::nullopt, std::nullopt},
      {"POST", std::nullopt, std::nullopt},
      {"POST", "{\"cmd\":\"heartbeat\"}", "application/json"},
      {"PUT", "x=1", std::nullopt},
      {"DELETE", std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    HttpRequest r = get("/op");
    r.method = c.method;
    r.body = c.body;
    r.headers.add("traceId", fmt::format("orvanta_{}", i + 1));
    if (c.content_type) r.headers.add("Content-Type", *c.content_type);
    const auto result = client_->send_blocking(r);
    ASSERT_TRUE(result.has_value()) << c.method << ": " << result.error().text;
    EXPECT_EQ(result->body, "done");
    const auto seen = server_.requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body.value_or(""));
    EXPECT_EQ(seen.header("traceid"), fmt::format("orvanta_{}", i + 1));
    EXPECT_EQ(seen.header("Content-Type"), c.content_type) << c.method << " gets no Content-Type of its own";
    EXPECT_FALSE(seen.header("Expect").has_value());
  }
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldSplitTheRequest) {
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"X-Key", "a\r\nX-Injected: 1"}, {"X-Key", std::string("a\0b", 3)}, {"X-A: b", "c"}, {"", "c"}}) {
    HttpRequest r = get("/op");
    r.headers.add(name, value);
    const auto result = client_->send_blocking(r);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().kind, HttpFailureKind::kOther);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpClientTest, CapsTheBodyItKeeps) {
  struct Case {
    std::string name;
    FakeAnswer answer;
    std::size_t cap;
    std::string too_large_text;
    bool fails;
  };
  const std::string k = std::string(1000, 'k');
  const std::vector<Case> cases = {
      {"length above the cap", FakeAnswer{.body = k + "x"}, 1000, "读取 ZENTRA 响应失败：过大", true},
      // Refused on its Content-Length: waiting for the body would time out.
      {"declared length above the cap", FakeAnswer{.body = k + "x", .body_delay = 10s}, 1000, "too big", true},
      {"chunks above the cap", FakeAnswer{.chunks = {k, k}}, 1500, "too big", true},
      {"caller gave no text", FakeAnswer{.body = k + "x"}, 1000, "", true},
      {"exactly the cap", FakeAnswer{.body = k}, 1000, "", false},
      {"chunks up to the cap", FakeAnswer{.chunks = {k, k}}, 2000, "", false},
  };
  for (const auto& c : cases) {
    server_.on("/big", c.answer);
    HttpRequest r = get("/big");
    r.max_body_bytes = c.cap;
    r.too_large_text = c.too_large_text;
    const auto result = client_->send_blocking(r);
    if (!c.fails) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().text;
      EXPECT_EQ(result->body.size(), c.cap) << c.name;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, HttpFailureKind::kTooLarge) << c.name;
    EXPECT_EQ(result.error().status, 200) << c.name << ": the head had arrived";
    if (c.too_large_text.empty()) {
      EXPECT_FALSE(result.error().text.empty()) << c.name;
    } else {
      EXPECT_EQ(result.error().text, c.too_large_text) << c.name;
    }
  }
  EXPECT_EQ(HttpRequest().max_body_bytes, std::size_t{16} << 20);

  // An answer without a body to keep is not judged by its Content-Length.
  server_.on("/big", FakeAnswer{.body = k + "x"});
  HttpRequest head = get("/big");
  head.method = "HEAD";
  head.max_body_bytes = 1000;
  const auto headed = client_->send_blocking(head);
  ASSERT_TRUE(headed.has_value()) << headed.error().text;
  EXPECT_EQ(headed->headers.find("Content-Length"), "1001");
  server_.on("/big", FakeAnswer{.status = 500, .body = k + "x"});
  HttpRequest skipped = get("/big");
  skipped.max_body_bytes = 1000;
  skipped.skip_error_body = true;
  const auto failed = client_->send_blocking(skipped);
  ASSERT_TRUE(failed.has_value()) << failed.error().text;
  EXPECT_EQ(failed->status, 500);
}

TEST_F(HttpClientTest, TotalTimeOutCoversHeadAndBody) {
  server_.on("/stall-head", FakeAnswer{.body = "late", .head_delay = 10s});
  server_.on("/stall-body", FakeAnswer{.body = "late", .body_delay = 10s});
  struct Case {
    std::string path;
    int status_at_failure;
  };
  for (const auto& c : std::vector<Case>{{"/stall-head", 0}, {"/stall-body", 200}}) {
    HttpRequest r = get(c.path);
    r.timeout = 300ms;
    const auto result = client_->send_blocking(r);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().kind, HttpFailureKind::kTimeout) << c.path << ": " << result.error().text;
    EXPECT_EQ(result.error().status, c.status_at_failure) << c.path;
    EXPECT_FALSE(result.error().text.empty());
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
  server_.on("/old", FakeAnswer{.status = 302, .headers = {{"Location", "/new"}}});
  server_.on("/new", FakeAnswer{.body = "moved here"});
  server_.on("/loop", FakeAnswer{.status = 301, .headers = {{"Location", "/loop"}}});

  const auto plain = client_->send_blocking(get("/old"));
  ASSERT_TRUE(plain.has_value()) << plain.error().text;
  EXPECT_EQ(plain->status, 302);
  EXPECT_EQ(plain->headers.find("location"), "/new");
  EXPECT_EQ(server_.count("/new"), 0u);

  HttpRequest follow = get("/old");
  follow.max_redirects = 1;
  const auto followed = client_->send_blocking(follow);
  ASSERT_TRUE(followed.has_value()) << followed.error().text;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "moved here");
  EXPECT_FALSE(followed->headers.find("Location").has_value()) << "headers are the final answer's";

  HttpRequest loop = get("/loop");
  loop.max_redirects = 3;
  const auto looped = client_->send_blocking(loop);
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error().kind, HttpFailureKind::kRedirect);
  EXPECT_EQ(server_.count("/loop"), 4u);
}

TEST_F(HttpClientTest, RedirectPolicyDecidesEachHop) {
  FakeHttpServer other;
  other.on("/landing", FakeAnswer{.body = "landed"});
  server_.on("/same", FakeAnswer{.status = 308, .headers = {{"Location", "/next"}}});
  server_.on("/next", FakeAnswer{.status = 307, .headers = {{"Location", other.url("/landing")}}});
  server_.on("/see-other", FakeAnswer{.status = 303, .headers = {{"Location", other.url("/landing")}}});
  // Keeps the key only on the first origin, refuses hops to "/forbidden".
  std::vector<std::string> hops;
  const std::string origin = server_.url();
  const RedirectPolicy policy = [&](const RedirectHop& hop) -> core::Result<HttpHeaders> {
    hops.push_back(hop.from + " -> " + hop.to);
    if (hop.to.ends_with("/forbidden")) return core::fail("refused hop", core::ErrorKind::kPeer);
    if (hop.to.starts_with(origin + "/")) return hop.original_headers;
    HttpHeaders kept;
    for (const auto& [name, value] : hop.original_headers.fields()) {
      if (name != "X-Key") kept.add(name, value);
    }
    return kept;
  };
  struct Case {
    std::string path;
    std::string method_at_landing;
    std::string body_at_landing;
  };
  for (const auto& c : std::vector<Case>{{"/same", "POST", "payload"}, {"/see-other", "GET", ""}}) {
    hops.clear();
    HttpRequest r = get(c.path);
    r.method = "POST";
    r.body = "payload";
    r.headers.add("X-Key", "secret");
    r.headers.add("Content-Type", "text/plain");
    r.max_redirects = 5;
    r.redirect_policy = policy;
    const auto result = client_->send_blocking(r);
    ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error().text;
    EXPECT_EQ(result->body, "landed");
    const auto landed = other.requests().back();
    EXPECT_EQ(landed.method, c.method_at_landing) << c.path;
    EXPECT_EQ(landed.body, c.body_at_landing) << c.path;
    EXPECT_FALSE(landed.header("X-Key").has_value()) << c.path << ": the key went to another origin";
    EXPECT_EQ(landed.header("Content-Type").has_value(), c.method_at_landing == "POST") << c.path;
    EXPECT_EQ(hops.back(), server_.url(c.path == "/same" ? "/next" : "/see-other") + " -> " + other.url("/landing"));
  }
  EXPECT_EQ(server_.requests()[1].header("X-Key"), "secret") << "the same origin keeps the key";

  server_.on("/to-forbidden", FakeAnswer{.status = 302, .headers = {{"Location", "/forbidden"}}});
  HttpRequest refused = get("/to-forbidden");
  refused.max_redirects = 5;
  refused.redirect_policy = policy;
  const auto result = client_->send_blocking(refused);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpFailureKind::kRedirect);
  EXPECT_EQ(result.error().text, "refused hop");
  EXPECT_EQ(server_.count("/forbidden"), 0u);
}

TEST_F(HttpClientTest, IdleTimeOutBoundsEachWaitNotTheWhole) {
  // Twelve pieces 150 ms apart: the whole takes 1.8 s, longer than the
  // idle limit of 1 s, and no wait comes near it even on a loaded machine.
  server_.on("/steady", FakeAnswer{.chunks = std::vector<std::string>(12, "tick\n"), .chunk_delay = 150ms});
  server_.on("/stall-head", FakeAnswer{.body = "late", .head_delay = 10s});
  server_.on("/stall-body", FakeAnswer{.chunks = {"first\n", "late\n"}, .chunk_delay = 10s});
  HttpRequest steady = get("/steady");
  steady.timeout = 0ms;
  steady.idle_timeout = 1000ms;
  const auto kept = client_->send_blocking(steady);
  ASSERT_TRUE(kept.has_value()) << "a stream that keeps sending is not cut: " << kept.error().text;
  EXPECT_EQ(kept->body.size(), 12 * std::string("tick\n").size());

  struct Case {
    std::string path;
    int status_at_failure;
  };
  for (const auto& c : std::vector<Case>{{"/stall-head", 0}, {"/stall-body", 200}}) {
    HttpRequest r = get(c.path);
    r.timeout = 0ms;
    r.idle_timeout = 300ms;
    const auto result = client_->send_blocking(r);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().kind, HttpFailureKind::kTimeout) << c.path << ": " << result.error().text;
    EXPECT_EQ(result.error().status, c.status_at_failure) << c.path;
  }
}

TEST_F(HttpClientTest, ProxiesFromAnInjectedEnvironmentInEitherCase) {
  FakeHttpServer proxy;
  const std::string plain = "http://model.vexa-test.invalid/v1/chat/completions";
  proxy.on(plain, FakeAnswer{.body = "from proxy"});
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string url;
    std::string proxy_saw;  // the method the proxy saw, "" when it saw nothing
  };
  const std::string via = proxy.url();
  const std::vector<Case> cases = {
      {"upper-case HTTPS_PROXY", {{"HTTPS_PROXY", via}}, "https://model.vexa-test.invalid/v1", "CONNECT"},
      {"upper-case HTTP_PROXY", {{"HTTP_PROXY", via}}, plain, "GET"},
      {"ALL_PROXY for both", {{"ALL_PROXY", via}}, plain, "GET"},
      {"HTTPS_PROXY is not for http", {{"HTTPS_PROXY", via}}, plain, ""},
      {"NO_PROXY exception", {{"HTTP_PROXY", via}, {"NO_PROXY", ".vexa-test.invalid"}}, plain, ""},
      {"lower case first", {{"http_proxy", via}, {"HTTP_PROXY", "http://127.0.0.1:1"}}, plain, "GET"},
      {"an empty value is unset", {{"http_proxy", ""}, {"HTTP_PROXY", via}}, plain, "GET"},
  };
  for (const auto& c : cases) {
    const std::size_t before = proxy.requests().size();
    HttpRequest r;
    r.url = c.url;
    r.timeout = 5s;
    r.proxies = HttpProxies::kEnvironment;
    r.environment = [&c](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const auto result = client_->send_blocking(r);
    const auto seen = proxy.requests();
    if (c.proxy_saw.empty()) {
      EXPECT_EQ(seen.size(), before) << c.name;
      EXPECT_FALSE(result.has_value()) << c.name << ": the invalid name cannot resolve";
      continue;
    }
    ASSERT_EQ(seen.size(), before + 1) << c.name;
    EXPECT_EQ(seen.back().method, c.proxy_saw) << c.name;
    if (c.proxy_saw == "GET") {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().text;
      EXPECT_EQ(result->body, "from proxy") << c.name;
    }
  }
}

// A request waiting for a peer that says nothing ends when its cancel flag
// is set, before the head and while the body stalls.
TEST_F(HttpClientTest, TheCancelFlagEndsAWaitingRequest) {
  server_.on("/stall-head", FakeAnswer{.body = "late", .head_delay = 10s});
  server_.on("/stall-body", FakeAnswer{.body = "late", .body_delay = 10s});
  for (const auto& [path, status] :
       std::vector<std::pair<std::string, int>>{{"/stall-head", 0}, {"/stall-body", 200}}) {
    std::atomic<bool> cancel{false};
    HttpRequest r = get(path);
    r.cancel = &cancel;
    auto running = std::async(std::launch::async, [&] { return client_->send_blocking(r); });
    std::this_thread::sleep_for(200ms);
    cancel = true;
    const auto result = running.get();
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().kind, HttpFailureKind::kCancelled) << path << ": " << result.error().text;
    EXPECT_EQ(result.error().status, status) << path;
  }
}

TEST_F(HttpClientTest, ConnectionAndTlsFailuresAreTyped) {
  HttpRequest refused;
  refused.url = fmt::format("http://127.0.0.1:{}/v1/zentra/base/heartbeat", vexa::testing::unused_loopback_port());
  const auto r1 = client_->send_blocking(refused);
  ASSERT_FALSE(r1.has_value());
  EXPECT_EQ(r1.error().kind, HttpFailureKind::kConnect) << r1.error().text;
  EXPECT_EQ(r1.error().status, 0);
  EXPECT_FALSE(r1.error().text.empty());

  server_.on("/", FakeAnswer{.body = "plain"});
  HttpRequest tls;
  tls.url = fmt::format("https://127.0.0.1:{}/", server_.port());
  tls.timeout = 5s;
  const auto r2 = client_->send_blocking(tls);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().kind, HttpFailureKind::kTls) << r2.error().text;

  HttpRequest unknown_host;
  unknown_host.url = "http://no-such-host.invalid/";
  unknown_host.timeout = 5s;
  const auto r4 = client_->send_blocking(unknown_host);
  ASSERT_FALSE(r4.has_value());
  EXPECT_EQ(r4.error().kind, HttpFailureKind::kNameNotFound) << r4.error().text;

  HttpRequest other_scheme;
  other_scheme.url = fmt::format("ftp://127.0.0.1:{}/", server_.port());
  const auto r3 = client_->send_blocking(other_scheme);
  ASSERT_FALSE(r3.has_value());
  EXPECT_EQ(r3.error().kind, HttpFailureKind::kOther);
}

TEST_F(HttpClientTest, StreamsTheBodyToASink) {
  const std::vector<std::string> events = {"data: {\"n\":1}\n\n", "data: {\"n\":2}\n\n", "data: [DONE]\n\n"};
  server_.on("/events",
             FakeAnswer{.headers = {{"Content-Type", "text/event-stream"}}, .chunks = events, .chunk_delay = 20ms});
  std::string streamed;
  int head_status = 0;
  std::optional<std::string> head_type;
  HttpRequest r = get("/events");
  r.max_body_bytes = 10;  // what goes to the sink is not kept, so not capped
  r.on_body = [&](const HttpResponse& head, std::string_view chunk) {
    head_status = head.status;
    if (const auto type = head.headers.find("content-type")) head_type = std::string(*type);
    streamed += chunk;
    return true;
  };
  const auto result = client_->send_blocking(r);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->status, 200);
  EXPECT_TRUE(result->body.empty());
  EXPECT_EQ(streamed, events[0] + events[1] + events[2]);
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(head_type, "text/event-stream");
}

TEST_F(HttpClientTest, SinkMayStopTheTransfer) {
  server_.on("/events", FakeAnswer{.chunks = {"data: 1\n\n", "data: 2\n\n"}, .chunk_delay = 3s});
  std::vector<std::string> seen;
  HttpRequest r = get("/events");
  r.timeout = 20s;
  r.on_body = [&](const HttpResponse&, std::string_view chunk) {
    seen.emplace_back(chunk);
    return false;
  };
  const auto result = client_->send_blocking(r);
  ASSERT_TRUE(result.has_value()) << "a stop asked for is no failure: " << result.error().text;
  EXPECT_EQ(result->status, 200);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "data: 1\n\n");
}

TEST_F(HttpClientTest, ErrorBodyCanBeSkipped) {
  server_.on("/core::fail", FakeAnswer{.status = 500, .body = "<html>boom</html>"});
  server_.on("/ok", FakeAnswer{.body = "{}"});
  struct Case {
    std::string path;
    bool skip;
    int status;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{{"/core::fail", true, 500, ""},
                                         {"/core::fail", false, 500, "<html>boom</html>"},
                                         {"/ok", true, 200, "{}"}}) {
    HttpRequest r = get(c.path);
    r.skip_error_body = c.skip;
    const auto result = client_->send_blocking(r);
    ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error().text;
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->body, c.body) << c.path << " skip=" << c.skip;
  }
}

TEST_F(HttpClientTest, ProxiesFromTheEnvironmentOnlyWhenAsked) {
  FakeHttpServer proxy;
  const std::string via_proxy = "http://gateway.vexa-test.invalid/v1/zentra/base/heartbeat";
  proxy.on(via_proxy, FakeAnswer{.body = "from proxy"});
  server_.on("/direct", FakeAnswer{.body = "direct"});
  vexa::testing::ScopedEnv http_proxy("http_proxy", proxy.url().c_str());
  vexa::testing::ScopedEnv all_proxy("ALL_PROXY", proxy.url().c_str());
  vexa::testing::ScopedEnv no_proxy("no_proxy", nullptr);
  vexa::testing::ScopedEnv no_proxy_upper("NO_PROXY", nullptr);

  const auto direct = client_->send_blocking(get("/direct"));
  ASSERT_TRUE(direct.has_value()) << direct.error().text;
  EXPECT_EQ(direct->body, "direct");
  HttpRequest unresolvable;
  unresolvable.url = via_proxy;
  unresolvable.timeout = 5s;
  EXPECT_FALSE(client_->send_blocking(unresolvable).has_value());
  EXPECT_TRUE(proxy.requests().empty()) << "the environment's proxy was used by default";

  unresolvable.proxies = HttpProxies::kEnvironment;
  const auto proxied = client_->send_blocking(unresolvable);
  ASSERT_TRUE(proxied.has_value()) << proxied.error().text;
  EXPECT_EQ(proxied->body, "from proxy");
  EXPECT_EQ(proxy.count(via_proxy), 1u);
}

TEST_F(HttpClientTest, AsynchronousRequestsRunSideBySide) {
  server_.on("/slow", FakeAnswer{.body = "slow", .head_delay = 200ms});
  server_.on("/fast", FakeAnswer{.body = "fast"});
  auto task = [this](std::string path) -> asio::awaitable<std::string> {
    HttpRequest r = get(path);
    HttpResult result = co_await client_->send(std::move(r));
    co_return result ? result->body : "failed: " + result.error().text;
  };
  auto slow = task("/slow");
  auto fast = task("/fast");
  auto slow_done = asio::co_spawn(runtime_.executor(), std::move(slow), asio::use_future);
  auto fast_done = asio::co_spawn(runtime_.executor(), std::move(fast), asio::use_future);
  EXPECT_EQ(fast_done.get(), "fast");
  EXPECT_EQ(slow_done.get(), "slow");
  EXPECT_EQ(server_.count("/slow") + server_.count("/fast"), 2u);
}

}  // namespace
}  // namespace vexa::http
