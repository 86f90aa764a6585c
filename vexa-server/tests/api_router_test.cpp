#include "vexa-server/src/api/api_router.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/plugins/local_only.hpp"
#include "vexa-server/tests/fake_folder_launcher.hpp"
#include "vexa-server/tests/http_test_client.hpp"

namespace vexa::server::api {
namespace {

using core::AsyncRuntime;

struct Pair {
  std::string_view method;
  std::string_view path;  // relative to /api
};

// The REST table: every method-path pair the server answers under /api.
constexpr Pair kTable[] = {
    {"GET", "/health"},
    {"POST", "/system/open-data-dir"},
    {"GET", "/screens"},
    {"GET", "/screens/{id}"},
    {"DELETE", "/screens/{id}"},
    {"GET", "/screens/{id}/delete-check"},
    {"POST", "/screens/{id}/bind-tags"},
    {"GET", "/screens/{id}/live"},
    {"GET", "/ws/screens/{id}"},
    {"GET", "/datasource"},
    {"PUT", "/datasource"},
    {"POST", "/datasource/probe"},
    {"POST", "/datasource/heartbeat"},
    {"GET", "/symbols"},
    {"GET", "/tags"},
    {"POST", "/tags"},
    {"POST", "/tags/sync-screens"},
    {"POST", "/tags/batch-create"},
    {"POST", "/tags/batch-rename/preview"},
    {"POST", "/tags/batch-rename"},
    {"GET", "/tags/export"},
    {"POST", "/tags/import"},
    {"PUT", "/tags/{name}"},
    {"DELETE", "/tags/{name}"},
    {"GET", "/tags/{name}/impact"},
    {"POST", "/tags/{name}/read"},
    {"GET", "/alarms/active"},
    {"GET", "/alarms/history"},
    {"POST", "/alarms/ack-all"},
    {"POST", "/alarms/{id}/ack"},
    {"GET", "/alarms/rules"},
    {"POST", "/alarms/rules"},
    {"POST", "/alarms/rules/seed"},
    {"GET", "/alarms/devices"},
    {"PUT", "/alarms/devices/{screen_id}/{unit_id}/status"},
    {"PUT", "/alarms/rules/{id}"},
    {"DELETE", "/alarms/rules/{id}"},
    {"POST", "/alarms/rules/{id}/shelve"},
    {"DELETE", "/alarms/rules/{id}/shelve"},
    {"GET", "/alarms/notify/channels"},
    {"PUT", "/alarms/notify/channels"},
    {"GET", "/alarms/notify/routes"},
    {"PUT", "/alarms/notify/routes"},
    {"POST", "/alarms/notify/channels/{id}/test"},
    {"GET", "/alarms/notify/outbox"},
    {"POST", "/alarms/notify/outbox/{id}/retry"},
    {"GET", "/channels"},
    {"POST", "/channels"},
    {"PUT", "/channels/{id}"},
    {"DELETE", "/channels/{id}"},
    {"POST", "/channels/{id}/probe"},
    {"GET", "/history/config"},
    {"POST", "/history/groups"},
    {"PUT", "/history/groups/{id}"},
    {"DELETE", "/history/groups/{id}"},
    {"POST", "/history/purge"},
    {"GET", "/history/query"},
    {"GET", "/history/export"},
    {"GET", "/oee/summary"},
    {"GET", "/oee/config"},
    {"PUT", "/oee/config"},
    {"POST", "/oee/seed"},
    {"GET", "/mcp/info"},
    {"GET", "/clients"},
    {"POST", "/clients/install"},
    {"POST", "/clients/uninstall"},
    {"POST", "/clients/launch"},
    {"GET", "/plugins"},
    {"GET", "/plugins/ask"},
    {"POST", "/plugins/plan"},
    {"POST", "/plugins/apply"},
    {"POST", "/plugins/upload"},
    {"GET", "/plugins/{id}"},
    {"GET", "/plugins/{id}/logs"},
    {"GET", "/plugins/{id}/icon"},
    {"POST", "/plugins/{id}/enabled"},
    {"POST", "/plugins/{id}/tools"},
    {"GET", "/plugins/{id}/ui"},
    {"GET", "/plugins/{id}/ui/"},
    {"GET", "/plugins/{id}/ui/{*path}"},
    {"POST", "/plugins/{id}/ui-call"},
    {"POST", "/plugins/{id}/ui-url"},
    {"GET", "/plugin-sources"},
    {"POST", "/plugin-sources"},
    {"POST", "/plugin-sources/download"},
    {"POST", "/plugin-sources/forget-local"},
    {"POST", "/plugin-sources/add-local"},
    {"DELETE", "/plugin-sources/{sid}"},
    {"POST", "/plugin-sources/{sid}/enabled"},
    {"GET", "/backup/status"},
    {"PUT", "/backup/config"},
    {"POST", "/backup/run"},
    {"POST", "/backup/open-dir"},
    {"POST", "/backup/snapshots/{name}/precheck"},
    {"GET", "/project/export"},
    {"POST", "/project/import/precheck"},
    {"POST", "/project/import/apply"},
    {"POST", "/system/clear-logs"},
    {"GET", "/update"},
    {"POST", "/update/check"},
    {"POST", "/update/apply"},
    {"GET", "/agent/model"},
    {"PUT", "/agent/model"},
    {"DELETE", "/agent/model"},
    {"POST", "/agent/model/probe"},
    {"POST", "/agent/chat"},
    {"GET", "/agent/sessions"},
    {"POST", "/agent/sessions"},
    {"GET", "/agent/sessions/{id}"},
    {"DELETE", "/agent/sessions/{id}"},
    {"POST", "/agent/sessions/{id}/stop"},
    {"POST", "/agent/plans/{plan_id}/apply"},
    {"POST", "/agent/plans/{plan_id}/cancel"},
    {"GET", "/agent/widgets/{id}"},
    {"GET", "/push/in/hello"},
    {"POST", "/push/in/precheck"},
    {"POST", "/push/in/apply"},
    {"POST", "/push/in/undo"},
    {"GET", "/push/receive"},
    {"PUT", "/push/receive"},
    {"POST", "/push/receive/rotate"},
    {"GET", "/push/targets"},
    {"POST", "/push/targets"},
    {"DELETE", "/push/targets/{id}"},
    {"POST", "/push/targets/{id}/hello"},
    {"POST", "/push/out/precheck"},
    {"POST", "/push/out/apply"},
    {"POST", "/push/out/undo"},
};

// A concrete request path for a template: every parameter becomes "p1", the
// catch-all "a/b.js".
std::string concrete(std::string_view path) {
  std::string out = "/api";
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] != '{') {
      out += path[i++];
      continue;
    }
    const auto close = path.find('}', i);
    out += path[i + 1] == '*' ? "a/b.js" : "p1";
    i = close + 1;
  }
  return out;
}

class ApiRouterTest : public ::testing::Test {
 protected:
  ApiRouterTest() {
    // Per process: ctest runs the cases of this fixture side by side.
    data_ = std::filesystem::path(::testing::TempDir()) / ("api-router-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(data_);
    // No real file manager opens for POST /system/open-data-dir.
    app_ = process::build_app(data_, net::SocketAddr::v4("127.0.0.1", 8620), "console",
                              process::AppContext{runtime_.executor(), runtime_.blocking()},
                              std::make_shared<testing::FakeFolderLauncher>())
               .value();
  }

  ~ApiRouterTest() override {
    std::error_code ec;  // open store files may go: their folder is this process's own
    std::filesystem::remove_all(data_, ec);
  }

  net::Response call(std::string method, std::string target, net::BodyStatus body = net::BodyStatus::kComplete) {
    net::Request req = net::Request::make(std::move(method), std::move(target));
    req.peer_ip = "127.0.0.1";
    req.body_status = body;
    return runtime_.block_on(app_.router->handle(std::move(req)));
  }

  AsyncRuntime runtime_{2, 1};
  std::filesystem::path data_;
  process::App app_;
};

TEST_F(ApiRouterTest, EveryPairOfTheTableReachesItsHandler) {
  std::set<std::pair<std::string_view, std::string_view>> distinct;
  for (const Pair& p : kTable) distinct.emplace(p.method, p.path);
  ASSERT_EQ(std::size(kTable), 128u);
  ASSERT_EQ(distinct.size(), 128u);
  for (const Pair& p : kTable) {
    const net::Response res = call(std::string(p.method), concrete(p.path));
    // The web UI fallback would answer HTML; a wrong method 405. Built
    // handlers may answer a download or a plain-text refusal of the body.
    EXPECT_NE(res.status, 405) << p.method << " " << p.path;
    if (p.path == "/ws/screens/{id}") {
      // The live WebSocket refuses a plain request in the WebSocket layer's words.
      EXPECT_EQ(res.body, "Connection header did not include 'upgrade'");
      continue;
    }
    EXPECT_NE(res.headers.get("content-type"), "text/html; charset=utf-8") << p.method << " " << p.path;
  }
}

TEST_F(ApiRouterTest, EveryPathAllowsExactlyItsMethods) {
  std::map<std::string, std::string> allow;  // concrete path -> allow header
  for (const Pair& p : kTable) {
    std::string& list = allow[concrete(p.path)];
    if (!list.empty()) list += ',';
    list += p.method;
    if (p.method == "GET") list += ",HEAD";
  }
  EXPECT_EQ(allow.size(), 108u);
  for (const auto& [path, methods] : allow) {
    const net::Response res = call("OPTIONS", path);
    EXPECT_EQ(res.status, 405) << path;
    EXPECT_EQ(res.headers.get("allow"), methods) << path;
    EXPECT_EQ(res.body, "") << path;
  }
}

TEST_F(ApiRouterTest, LiteralSegmentsWinOverParameters) {
  struct Case {
    std::string method, target;
    int status;
  };
  const Case cases[] = {
      {"PUT", "/api/tags/export", 405},   {"DELETE", "/api/tags/sync-screens", 405},
      {"GET", "/api/plugins/plan", 405},  {"POST", "/api/alarms/rules/ack", 405},
      {"OPTIONS", "/api/screens/x", 405}, {"GET", "/api/health", 200},
      {"HEAD", "/api/health", 200},       {"GET", "/api/symbols?kind=pump", 200},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.method, c.target).status, c.status) << c.method << " " << c.target;
  EXPECT_EQ(call("OPTIONS", "/api/screens/x").headers.get("allow"), "GET,HEAD,DELETE");
}

TEST_F(ApiRouterTest, PathsOutsideTheTableReachTheWebFallback) {
  for (const char* target : {"/api", "/api/", "/api/tags/", "/api/nothing"}) {
    const net::Response res = call("GET", target);
    EXPECT_EQ(res.status, 200) << target;
    EXPECT_EQ(res.headers.get("content-type"), "text/html; charset=utf-8") << target;
  }
}

TEST_F(ApiRouterTest, BodyLimitsFollowTheRoute) {
  const net::Router& r = *app_.router;
  EXPECT_EQ(r.body_limit("POST", "/api/plugins/upload"), 104'857'600u);
  EXPECT_EQ(r.body_limit("POST", "/api/project/import/precheck"), 536'870'912u);
  EXPECT_EQ(r.body_limit("POST", "/api/push/in/precheck"), 536'870'912u);
  for (const Pair& p : kTable) {
    const std::string path = concrete(p.path);
    if (path == "/api/plugins/upload" || path == "/api/project/import/precheck" || path == "/api/push/in/precheck") {
      continue;
    }
    EXPECT_EQ(r.body_limit(p.method, path), 2'097'152u) << p.method << " " << path;
  }
}

TEST_F(ApiRouterTest, AnOversizedBodyIsRefusedBeforeAnyStepOfTheHandler) {
  net::Request req = net::Request::make("POST", "/api/clients/launch");
  req.peer_ip = "127.0.0.1";
  req.headers.add("content-type", "application/json");
  req.body = "{}";
  req.body_status = net::BodyStatus::kTooLarge;
  const net::Response too_large = runtime_.block_on(app_.router->handle(std::move(req)));
  EXPECT_EQ(too_large.status, 413);
  EXPECT_EQ(too_large.body, "Failed to buffer the request body: length limit exceeded");
  // A body that fits reaches the handler, whose reader wants JSON.
  const net::Response fits = call("POST", "/api/clients/launch");
  EXPECT_EQ(fits.status, 415);
  EXPECT_EQ(fits.body, "Expected request with `Content-Type: application/json`");
}

// Each of these is refused by what its head says (a caller from another
// machine, receiving off, a query the reader refuses) before a byte of its
// body is read: a client that waits for "100 Continue" gets the refusal.
TEST_F(ApiRouterTest, WhatTheHeadRefusesIsAnsweredBeforeTheBody) {
  testing::TestServer server(net::Router(*app_.router), net::HttpServerOptions{});
  const std::string remote = "Host: 192.0.2.1:8620\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string import_refused =
      R"({"error":"导入和还原只能在服务所在电脑上操作；要从别的机器改这台的工程，请在那台 VEXA 上用「下发到其他机器」（需要这台的接收口令）。"})";
  const std::string plugins_refused = fmt::format(R"({{"error":"{}"}})", plugins::kPluginManage);
  struct Case {
    std::string target;
    std::string headers;
    std::uint64_t length;
    int status;
    std::string body;  // the answer begins with it
  };
  const Case cases[] = {
      {"/api/project/import/precheck?filename=p.zip", remote, 419'430'400, 403, import_refused},
      {"/api/project/import/precheck?filename=a&filename=b", remote, 419'430'400, 400,
       "Failed to deserialize query string"},
      {"/api/plugins/upload", remote, 104'857'600, 403, plugins_refused},
      {"/api/plugins/apply", remote + json, 2'097'152, 403, plugins_refused},
      {"/api/plugins/plan", remote + json, 2'097'152, 403, plugins_refused},
      {"/api/plugins/apply", remote, 2'097'152, 415, "Expected request with `Content-Type: application/json`"},
      {"/api/push/in/precheck?keep_comm=0", "Host: 127.0.0.1\r\n", 419'430'400, 403,
       R"({"error":"这台机器没有打开「接收下发」，请到它本机的设置页打开"})"},
      {"/api/push/in/precheck?keep_comm=true", remote, 419'430'400, 400, "Failed to deserialize query string"},
  };
  for (const Case& c : cases) {
    testing::HttpTestClient client(server.port());
    const auto answer = client.raw(fmt::format(
        "POST {} HTTP/1.1\r\n{}Content-Length: {}\r\nExpect: 100-continue\r\n\r\n", c.target, c.headers, c.length));
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target << ": " << answer->body;
    EXPECT_TRUE(answer->body.starts_with(c.body)) << c.target << ": " << answer->body;
    EXPECT_FALSE(answer->keep_alive) << c.target;
  }
}

TEST_F(ApiRouterTest, TheListenerHoldsTheBodyLimitToTheByte) {
  testing::TestServer server(net::Router(*app_.router), net::HttpServerOptions{});
  const std::vector<std::pair<std::string, std::string>> json = {{"content-type", "application/json"}};
  {
    testing::HttpTestClient client(server.port());
    // Blanks only: the handler's reader finds no JSON in them.
    const auto at_limit = client.request("POST", "/api/clients/launch", json, std::string(2'097'152, ' '));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->status, 400);
  }
  testing::HttpTestClient client(server.port());
  const auto over = client.request("POST", "/api/clients/launch", json, std::string(2'097'153, ' '));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->headers.get("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(over->body, "Failed to buffer the request body: length limit exceeded");
}

}  // namespace
}  // namespace vexa::server::api
