/*
 * Sends requests through a router nested under /api to a handler that answers with
 * request_target(), which must give back the path and query as the client sent them.
 */
#include "vexa-server/src/api/request_target.hpp"

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::api {
namespace {

// What a handler nested under /api sees, as the router hands it the request.
TEST(RequestTargetTest, KeepsThePrefixAndTheQueryAsSent) {
  net::Router family;
  family.post("/push/in/{action}", [](net::Request req) -> asio::awaitable<net::Response> {
    co_return net::Response::text(net::kHttpOk, request_target(req));
  });
  net::Router app;
  app.nest("/api", std::move(family));
  core::AsyncRuntime runtime{1, 1};
  // A lone '?' survives, and "%61pply" stays escaped although it is matched as a path segment.
  // From an absolute URL the scheme and host are dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"/api/push/in/precheck?keep_comm=true&from=A%20B", "/api/push/in/precheck?keep_comm=true&from=A%20B"},
      {"/api/push/in/apply", "/api/push/in/apply"},
      {"/api/push/in/apply?", "/api/push/in/apply?"},
      {"/api/push/in/%61pply?a=%2F", "/api/push/in/%61pply?a=%2F"},
      {"http://box:8620/api/push/in/undo?x=1", "/api/push/in/undo?x=1"},
  };
  for (const auto& [sent, seen] : cases) {
    const net::Response r = runtime.block_on(app.handle(net::Request::make("POST", sent)));
    EXPECT_EQ(r.body, seen) << sent;
  }
}

}  // namespace
}  // namespace vexa::server::api
