// The direct client against libcurl's: for the same scripted answers both
// must send the same head and hand back the same outcome, and what the direct
// client does not read itself must reach libcurl.
#include "vexa-server/src/net/direct_http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-http/tests/fake_http_server.hpp"

namespace vexa::server::testing {
namespace {

using namespace std::chrono_literals;
using vexa::http::HttpFailureKind;
using vexa::http::HttpRequest;
using vexa::http::HttpResult;
using vexa::testing::FakeAnswer;
using vexa::testing::FakeHttpServer;

// libcurl's client, counting the requests handed to it.
class CountingClient final : public vexa::http::HttpClient {
 public:
  CountingClient() : curl_(std::move(*vexa::http::make_http_client(core::BlockingPool{}))) {}
  asio::awaitable<HttpResult> send(HttpRequest request) override { co_return send_blocking(request); }
  HttpResult send_blocking(const HttpRequest& request) override {
    ++calls_;
    return curl_->send_blocking(request);
  }
  int calls() const { return calls_; }

 private:
  std::unique_ptr<vexa::http::HttpClient> curl_;
  std::atomic<int> calls_ = 0;
};

class DirectHttpTest : public ::testing::Test {
 protected:
  DirectHttpTest() {
    auto counting = std::make_unique<CountingClient>();
    fallback_ = counting.get();
    direct_ = net::make_direct_http_client(std::move(counting));
  }

  HttpRequest request(std::string method, std::string path, std::optional<std::string> body = std::nullopt) const {
    HttpRequest r;
    r.method = std::move(method);
    r.url = server_.url(path);
    r.body = std::move(body);
    r.timeout = 5s;
    return r;
  }

  // The request sent directly and then through libcurl; the first must not
  // have reached libcurl.
  std::pair<HttpResult, HttpResult> both(const HttpRequest& r) {
    HttpResult direct = direct_->send_blocking(r);
    EXPECT_EQ(fallback_->calls(), 0) << r.url;
    return {std::move(direct), curl_.send_blocking(r)};
  }

  FakeHttpServer server_;
  CountingClient* fallback_ = nullptr;
  std::unique_ptr<vexa::http::HttpClient> direct_;
  CountingClient curl_;
};

std::vector<std::string> names(const vexa::http::HttpHeaders& headers) {
  std::vector<std::string> n;
  for (const auto& [name, value] : headers.fields()) n.push_back(name);
  return n;
}

TEST_F(DirectHttpTest, TheHeadSentIsTheOneLibcurlSends) {
  server_.on("/mcp", FakeAnswer{200, {}, "{}"});
  const std::string port = std::to_string(server_.port());
  struct Case {
    HttpRequest request;
    std::string host;
  };
  HttpRequest json_post = request("POST", "/mcp", R"({"id":1})");
  json_post.headers.add("Content-Type", "application/json");
  HttpRequest by_name = request("GET", "/mcp?x=1&y=%20");
  by_name.url = "http://localhost:" + port + "/mcp?x=1&y=%20";
  HttpRequest empty_value = request("DELETE", "/mcp");
  empty_value.headers.add("X-Empty", "");
  const std::vector<Case> cases = {
      {json_post, "127.0.0.1:" + port},
      {request("POST", "/mcp"), "127.0.0.1:" + port},
      {by_name, "localhost:" + port},
      {empty_value, "127.0.0.1:" + port},
  };
  for (const Case& c : cases) {
    const auto [direct, curl] = both(c.request);
    ASSERT_TRUE(direct) << c.request.url << ": " << direct.error().text;
    ASSERT_TRUE(curl) << curl.error().text;
    const auto sent = server_.requests();
    ASSERT_GE(sent.size(), 2u);
    const auto& ours = sent[sent.size() - 2];
    const auto& theirs = sent.back();
    EXPECT_EQ(ours.method, theirs.method) << c.request.url;
    EXPECT_EQ(ours.target, theirs.target) << c.request.url;
    EXPECT_EQ(ours.headers, theirs.headers) << c.request.url;
    EXPECT_EQ(ours.body, theirs.body) << c.request.url;
    EXPECT_EQ(ours.header("host"), c.host);
  }
}

TEST_F(DirectHttpTest, AnswersAndFailuresMatchLibcurls) {
  const auto raw = [](std::string bytes) {
    FakeAnswer a;
    a.raw = std::move(bytes);
    return a;
  };
  const std::string big(std::size_t{20} << 20, 'b');
  FakeAnswer chunked{200, {{"Content-Type", "application/json"}}, ""};
  chunked.chunks = {"[1,", std::string(std::size_t{3} << 20, ' '), "2]"};
  FakeAnswer cut = chunked;
  cut.cut_off = true;
  FakeAnswer slow_head{200, {}, "{}"};
  slow_head.head_delay = 1500ms;
  FakeAnswer slow_body{200, {}, "{}"};
  slow_body.body_delay = 1500ms;
  FakeAnswer too_long{200, {}, std::string(2048, 'x')};
  FakeAnswer too_long_chunked = chunked;
  too_long_chunked.chunks = {std::string(1500, 'x'), std::string(1500, 'y')};
  struct Case {
    std::string name;
    FakeAnswer answer;
    bool skip_error_body = false;
    std::size_t max_body = std::size_t{64} << 20;
  };
  const std::vector<Case> cases = {
      {"json", {200, {{"Content-Type", "application/json"}}, R"({"ok":true})"}},
      {"not found", {404, {{"Content-Type", "text/html"}}, "<html>Not Found</html>"}},
      {"large", {200, {}, big}},
      {"chunked", chunked},
      {"cut off", cut},
      {"slow head", slow_head},
      {"slow body", slow_body},
      {"declared too long", too_long, false, 1024},
      {"chunked too long", too_long_chunked, false, 1024},
      {"error body left unread", {503, {}, std::string(4096, 'e')}, true, 1024},
      {"no content", {204, {}, ""}},
      {"to the end of the stream", raw("HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\nup to eof")},
      {"interim answer first", raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok")},
      {"garbage", raw("SSH-2.0-x\r\n\r\n")},
      {"closed at once", raw(std::string(1, '\0'))},
  };
  for (const Case& c : cases) {
    server_.on("/a", c.answer);
    HttpRequest r = request("GET", "/a");
    r.timeout = 700ms;
    r.skip_error_body = c.skip_error_body;
    r.max_body_bytes = c.max_body;
    const auto [direct, curl] = both(r);
    ASSERT_EQ(direct.has_value(), curl.has_value()) << c.name << ": " << (direct ? curl : direct).error().text;
    if (curl) {
      EXPECT_EQ(direct->status, curl->status) << c.name;
      EXPECT_EQ(direct->body.size(), curl->body.size()) << c.name;
      EXPECT_TRUE(direct->body == curl->body) << c.name;
      EXPECT_EQ(names(direct->headers), names(curl->headers)) << c.name;
    } else {
      EXPECT_EQ(direct.error().kind, curl.error().kind)
          << c.name << ": " << direct.error().text << " / " << curl.error().text;
      EXPECT_EQ(direct.error().status, curl.error().status) << c.name;
      EXPECT_EQ(direct.error().headers.find("Content-Length"), curl.error().headers.find("Content-Length")) << c.name;
    }
  }
}

TEST_F(DirectHttpTest, NoListenerFailsAsWithLibcurl) {
  const std::uint16_t port = vexa::testing::unused_loopback_port();
  struct Case {
    std::string url;
    HttpFailureKind kind;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(port) + "/mcp", HttpFailureKind::kConnect},
      {"http://localhost:" + std::to_string(port) + "/mcp", HttpFailureKind::kConnect},
      {"http://[::1]:" + std::to_string(port) + "/mcp", HttpFailureKind::kConnect},
  };
  for (const Case& c : cases) {
    HttpRequest r = request("GET", "");
    r.url = c.url;
    const auto [direct, curl] = both(r);
    ASSERT_FALSE(direct) << c.url;
    ASSERT_FALSE(curl) << c.url;
    EXPECT_EQ(direct.error().kind, c.kind) << c.url << ": " << direct.error().text;
    EXPECT_EQ(curl.error().kind, c.kind) << c.url << ": " << curl.error().text;
    EXPECT_EQ(direct.error().status, 0);
  }
}

TEST_F(DirectHttpTest, WhatItDoesNotReadItselfGoesToLibcurl) {
  server_.on("/a", FakeAnswer{200, {}, "{}"});
  const std::string port = std::to_string(server_.port());
  const auto with = [this](auto change) {
    HttpRequest r = request("GET", "/a");
    r.timeout = 2s;
    change(r);
    return r;
  };
  const std::vector<HttpRequest> cases = {
      with([&](HttpRequest& r) { r.url = "https://127.0.0.1:" + port + "/a"; }),
      with([&](HttpRequest& r) { r.url = "http://127.1:" + port + "/a"; }),
      with([&](HttpRequest& r) { r.url = "http://LocalHost:" + port + "/a"; }),
      with([&](HttpRequest& r) { r.url = "http://user@127.0.0.1:" + port + "/a"; }),
      with([&](HttpRequest& r) { r.url = "http://127.0.0.1:" + port + "/x/../a"; }),
      with([&](HttpRequest& r) { r.url = "http://127.0.0.1:" + port + "/a#part"; }),
      with([](HttpRequest& r) { r.proxies = vexa::http::HttpProxies::kEnvironment; }),
      with([](HttpRequest& r) { r.max_redirects = 1; }),
      with([](HttpRequest& r) { r.idle_timeout = 5s; }),
      with([](HttpRequest& r) { r.on_body = [](const vexa::http::HttpResponse&, std::string_view) { return true; }; }),
      with([](HttpRequest& r) { r.headers.add("accept", "text/plain"); }),
  };
  int expected = 0;
  for (const HttpRequest& r : cases) {
    (void)direct_->send_blocking(r);
    EXPECT_EQ(fallback_->calls(), ++expected) << r.url;
  }
}

}  // namespace
}  // namespace vexa::server::testing
