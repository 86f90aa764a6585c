/*
 * Checks how Router picks a handler, what it answers when none fits, and which tables it refuses
 * to build. Handlers made by named() echo their name and parameters, so a response body shows
 * which route ran. The fixture's call() runs one request through handle() on a runtime and returns
 * the finished response. Layers and filters leave marks in headers and bodies, from which the
 * tests read the order they ran in. The build tests need no runtime, since faults are thrown while
 * routes are being added.
 */
#include "vexa-server/src/net/router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexa-core/src/async_runtime.hpp"

namespace vexa::server::net {
namespace {

using core::AsyncRuntime;

// A handler that answers "<name>" followed by its decoded parameters.
Handler named(std::string name) {
  // The coroutine reads name from the closure, not from its own frame, so the handler must outlive
  // the awaitable it returns. Here the router holds it until block_on() is done.
  return [name](Request req) -> asio::awaitable<Response> {
    std::string body = name;
    for (const auto& [k, v] : req.params) body += " " + k + "=" + v;
    co_return Response::text(200, body);
  };
}

class RouterTest : public ::testing::Test {
 protected:
  Response call(const Router& router, const std::string& method, const std::string& target) {
    // Blocks until the handler has finished, so tests can compare a plain Response.
    return runtime_.block_on(router.handle(Request::make(method, target)));
  }

  AsyncRuntime runtime_{2, 1};
};

// A table shaped like the REST table: literal, parameter and catch-all
// siblings, nested under /api, with the UI fallback behind it.
Router api_like() {
  Router table;
  // The upload route is the one with its own body limit, 104'857'600 bytes or 100 MiB, which the
  // body limit test reads back.
  table.get("/tags", named("tags"))
      .post("/tags", named("create"))
      .get("/tags/export", named("export"))
      .post("/tags/import", named("import"))
      .put("/tags/{name}", named("put-tag"))
      .del("/tags/{name}", named("del-tag"))
      .get("/tags/{name}/impact", named("impact"))
      .get("/screens/{id}", named("screen"))
      .del("/screens/{id}", named("del-screen"))
      .put("/alarms/rules/{id}", named("put-rule"))
      .del("/alarms/rules/{id}", named("del-rule"))
      .post("/alarms/rules/seed", named("seed"))
      .post("/alarms/{id}/ack", named("ack"))
      .get("/plugins/{id}/ui", named("ui"))
      .get("/plugins/{id}/ui/", named("ui"))
      .get("/plugins/{id}/ui/{*path}", named("ui-file"))
      .post("/plugins/upload", named("upload"), RouteOptions{104'857'600});
  Router root;
  root.nest("/api", std::move(table));
  // The fallback belongs to the root, because nesting a router that has one is refused.
  root.fallback(named("fallback"));
  return root;
}

TEST_F(RouterTest, DispatchTable) {
  const Router router = api_like();
  struct Case {
    std::string method, target;
    int status;
    std::string body;  // or the allow header for 405
  };
  // The path is matched first and the method afterwards. POST /api/alarms/rules/ack settles on
  // /alarms/rules/{id}, as the literal "rules" beats {id} at the earlier segment, and is then a
  // 405 although /alarms/{id}/ack takes POST. Segments are split before they are decoded, so
  // "a%2Fb" stays one segment and gives name=a/b. A malformed escape such as "%zz" is kept as
  // text, but "%FF" decodes to invalid UTF-8 and is a 400.
  const std::vector<Case> cases = {
      {"GET", "/api/tags/export", 200, "export"},
      {"GET", "/api/tags/export?format=csv", 200, "export"},
      {"PUT", "/api/tags/export", 405, "GET,HEAD"},  // the literal wins; no fall-through to {name}
      {"DELETE", "/api/tags/import", 405, "POST"},
      {"PUT", "/api/tags/t1", 200, "put-tag name=t1"},
      {"GET", "/api/tags/export/impact", 200, "impact name=export"},
      {"OPTIONS", "/api/screens/x", 405, "GET,HEAD,DELETE"},
      {"POST", "/api/alarms/rules/ack", 405, "PUT,DELETE"},
      {"POST", "/api/alarms/r1/ack", 200, "ack id=r1"},
      // A literal registered after the parameter beside it still wins.
      {"POST", "/api/alarms/rules/seed", 200, "seed"},
      {"PUT", "/api/alarms/rules/seed", 405, "POST"},
      {"PUT", "/api/alarms/rules/seeds", 200, "put-rule id=seeds"},
      {"GET", "/api/plugins/p1/ui", 200, "ui id=p1"},
      {"GET", "/api/plugins/p1/ui/", 200, "ui id=p1"},
      {"GET", "/api/plugins/p1/ui/a/b.js", 200, "ui-file id=p1 path=a/b.js"},
      {"GET", "/api/tags/%E6%B8%A9%E5%BA%A6/impact", 200, "impact name=温度"},
      {"GET", "/api/tags/a%2Fb/impact", 200, "impact name=a/b"},
      {"GET", "/api/tags/%zz/impact", 200, "impact name=%zz"},
      {"PUT", "/api/tags/%FF", 400, "Invalid URL: Invalid UTF-8 in `name`"},
      // Exact paths only: no trailing-slash folding, no case folding.
      {"GET", "/api/tags/", 200, "fallback"},
      {"GET", "/api/Tags", 200, "fallback"},
      {"GET", "/api", 200, "fallback"},
      {"GET", "/api/", 200, "fallback"},
      {"GET", "/api/no-such-thing", 200, "fallback"},
      {"DELETE", "/api/no-such-thing", 200, "fallback"},
      {"GET", "/api/tags//impact", 200, "fallback"},  // an empty segment is no {name}
      {"GET", "/index.html", 200, "fallback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto res = call(router, c.method, c.target);
    EXPECT_EQ(res.status, c.status);
    // For a 405 the row's body column holds the expected allow header, and the real body must be
    // empty.
    if (c.status == 405) {
      EXPECT_EQ(res.headers.get("allow").value_or("-"), c.body);
      EXPECT_TRUE(res.body.empty());
    } else {
      EXPECT_EQ(res.body, c.body);
    }
  }
}

TEST_F(RouterTest, HeadRunsGetAndAllowListsIt) {
  const Router router = api_like();
  auto res = call(router, "HEAD", "/api/screens/s1");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "screen id=s1");  // the HTTP layer drops the body
  // /tags/{name} has no GET, so HEAD has nothing to run and is not listed as allowed either.
  EXPECT_EQ(call(router, "HEAD", "/api/tags/x").headers.get("allow").value_or("-"), "PUT,DELETE");

  Router own;
  // A route registered for HEAD itself takes precedence over the GET handler.
  own.get("/x", named("get")).route("HEAD", "/x", named("head"));
  EXPECT_EQ(call(own, "HEAD", "/x").body, "head");
}

TEST_F(RouterTest, BodyLimitsFollowTheMatchedHandler) {
  const Router router = api_like();
  EXPECT_EQ(router.body_limit("POST", "/api/plugins/upload"), 104'857'600u);
  // The limit goes with the method as well as the path: upload is registered for POST, so GET on
  // the same path gets the default.
  EXPECT_EQ(router.body_limit("GET", "/api/plugins/upload"), kDefaultBodyLimit);
  EXPECT_EQ(router.body_limit("POST", "/api/tags"), kDefaultBodyLimit);
  EXPECT_EQ(router.body_limit("POST", "/anything/else"), kDefaultBodyLimit);
  // 2'097'152 bytes are 2 MiB.
  EXPECT_EQ(kDefaultBodyLimit, 2'097'152u);
}

TEST_F(RouterTest, LayersWrapRoutesAndFallbackOutermostLast) {
  Router router = api_like();
  // The header is added on the way in and the body mark on the way out, so the layer that wraps
  // the others writes its body mark last.
  auto tag = [](std::string mark) {
    return [mark](Request req, const Handler& next) -> asio::awaitable<Response> {
      req.headers.add("x-seen", mark);
      Response res = co_await next(std::move(req));
      res.body += " <" + mark;
      co_return res;
    };
  };
  router.layer(tag("inner")).layer(tag("outer"));
  EXPECT_EQ(call(router, "GET", "/api/tags").body, "tags <inner <outer");
  EXPECT_EQ(call(router, "GET", "/elsewhere").body, "fallback <inner <outer");
  EXPECT_EQ(call(router, "PATCH", "/api/tags").body, " <inner <outer");  // 405 passes the layers too

  // A layer put on a router before nesting wraps that router's own routes. The root's fallback
  // answers /api/y without the mark.
  Router with_inner;
  with_inner.get("/x", named("x")).layer(tag("nested"));
  Router root;
  root.nest("/api", std::move(with_inner)).fallback(named("fallback"));
  EXPECT_EQ(call(root, "GET", "/api/x").body, "x <nested");
  EXPECT_EQ(call(root, "GET", "/api/y").body, "fallback");
}

TEST_F(RouterTest, FiltersRunInLayerOrderAndMayAnswer) {
  Router router;
  // Echoes the x-seen marks in the order they were added, which is the order in which the layers
  // and filters ran on the way in.
  router.get("/seen", [](Request req) -> asio::awaitable<Response> {
    std::string seen;
    for (auto v : req.headers.get_all("x-seen")) seen += std::string(v) + ",";
    co_return Response::text(200, seen);
  });
  auto tag = [](std::string mark) {
    return [mark](Request req, const Handler& next) -> asio::awaitable<Response> {
      req.headers.add("x-seen", mark);
      Response res = co_await next(std::move(req));
      res.body += " <" + mark;
      co_return res;
    };
  };
  // Returning nullopt lets the request go on, with the changes made to it through the reference. A
  // filter does not see the response, so it leaves no mark on the way out.
  auto mark = [](std::string name) {
    return [name](Request& req) -> std::optional<Response> {
      req.headers.add("x-seen", name);
      return std::nullopt;
    };
  };
  router.layer(tag("inner")).filter(mark("filter")).layer(tag("outer"));
  // Added last, this filter is the outermost and runs first. An answer from it therefore goes out
  // without "outer" or "inner" in its body.
  router.filter([](Request& req) -> std::optional<Response> {
    if (req.headers.contains("x-refuse")) return Response::text(403, "refused");
    return std::nullopt;
  });
  // The request meets outer, filter and inner in turn, then the response passes back through inner
  // and outer.
  EXPECT_EQ(call(router, "GET", "/seen").body, "outer,filter,inner, <inner <outer");

  // Built by hand because call() has no way to add a header.
  Request refused = Request::make("GET", "/seen");
  refused.headers.add("x-refuse", "1");
  const auto answer = runtime_.block_on(router.handle(std::move(refused)));
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, "refused") << "neither the layers nor the route ran";
}

TEST_F(RouterTest, WithoutFallbackUnmatchedIs404) {
  Router router;
  router.get("/a", named("a"));
  EXPECT_EQ(call(router, "GET", "/b").status, 404);
}

TEST(RouterBuildTest, ProgrammingFaultsStopStartUp) {
  auto h = named("h");
  // In order, the faults are: the same method and path twice, two names for one parameter
  // position, a catch-all that is not last, a path without its leading slash and a parameter
  // without a name.
  EXPECT_THROW(Router().get("/a", h).get("/a", h), std::logic_error);
  EXPECT_THROW(Router().get("/a/{x}", h).put("/a/{y}", h), std::logic_error);
  EXPECT_THROW(Router().get("/a/{*rest}/b", h), std::logic_error);
  EXPECT_THROW(Router().get("a", h), std::logic_error);
  EXPECT_THROW(Router().get("/a/{}", h), std::logic_error);
  Router with_fallback;
  with_fallback.fallback(h);
  EXPECT_THROW(Router().nest("/api", std::move(with_fallback)), std::logic_error);
  // A further method on the same template is fine, and so are a literal and a catch-all beside a
  // parameter.
  EXPECT_NO_THROW(Router().get("/a/{x}", h).put("/a/{x}", h).get("/a/b", h).get("/a/{*rest}", h));
}

// Two templates registered one after the other (the second with another
// method): whether the second is refused as matching the same paths.
TEST(RouterBuildTest, TemplatesConflictOnlyWhenTheyMatchTheSamePaths) {
  struct Case {
    std::string first, second;
    bool conflict;
  };
  // Parameter names do not affect what a template matches, so {x} and {y} in the same place
  // conflict. Identical templates do not, as they are one route with two methods. A literal beside
  // a parameter is settled by precedence, and a trailing slash makes a different path. In "/a{}/b"
  // the braces do not fill the segment, so it is not refused as a nameless parameter.
  const std::vector<Case> cases = {
      {"/a/{x}", "/a/{y}", true},
      {"/a/{x}/b/{y}", "/a/{p}/b/{q}", true},
      {"/a/{*rest}", "/a/{*tail}", true},
      {"/", "/", false},
      {"/a/{x}", "/a/{x}", false},
      {"/a/{x}", "/a/{*x}", false},
      {"/a/{x}", "/a/x", false},
      {"/a/{x}", "/a/{x}/", false},
      {"/a/{x}", "/a/{x}/b", false},
      {"/a/{x}/b", "/a/{x}/c", false},
      {"/a", "/a/", false},
      {"/a/b", "/a{}/b", false},
      {"/{x}", "/{x}/{y}", false},
  };
  const auto h = named("h");
  for (const Case& c : cases) {
    Router router;
    router.get(c.first, h);
    if (c.conflict) {
      // The second template uses another method, so a throw here cannot come from registering one
      // method twice.
      EXPECT_THROW(router.post(c.second, h), std::logic_error) << c.first << " / " << c.second;
    } else {
      EXPECT_NO_THROW(router.post(c.second, h)) << c.first << " / " << c.second;
    }
  }
  // Across nesting: the nested table's templates meet the outer ones.
  Router inner;
  inner.get("/tags/{name}", h);
  Router outer;
  outer.get("/api/tags/{id}", h);
  // Under the prefix the inner route becomes /api/tags/{name}, which matches the same paths as
  // /api/tags/{id}. The throw comes from nest(), before a request is handled.
  EXPECT_THROW(outer.nest("/api", std::move(inner)), std::logic_error);
}

TEST(PercentDecodeTest, Table) {
  // Hex digits may be in either case. An escape that is cut short or not hex is kept as written,
  // and '+' stays a plus, unlike in a query string.
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%e6%B8%a9"), "温");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%G1x"), "%G1x");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
}

}  // namespace
}  // namespace vexa::server::net
