#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/http_message.hpp"

namespace vexa::server::net {

// A request handler. It owns its request and may suspend (await I/O, a lock,
// the blocking pool). A closure stored in a router lives as long as the
// router; per-request state belongs in the coroutine's parameters, not in
// captures that the coroutine reads after its first suspension unless the
// router outlives it (the server keeps its router alive for every session).
using Handler = std::function<asio::awaitable<Response>(Request)>;

// A wrapper around a handler chain. `next` stays valid until the returned
// awaitable completes.
using Layer = std::function<asio::awaitable<Response>(Request, const Handler& next)>;

// A request filter: runs before routing with the request by reference, may
// change it or answer it (the route then never runs). It is synchronous, so
// it costs neither a coroutine frame nor a copy of the request; a layer that
// needs the answer or must wait is a Layer.
using Filter = std::function<std::optional<Response>(Request& req)>;

// The request-body limit of every route that does not set its own.
inline constexpr std::uint64_t kDefaultBodyLimit = 2'097'152;

// What a route does with a request body.
enum class BodyUse {
  kNone,    // reads none: the handler answers before a body is read, and the
            // connection then closes
  kMemory,  // reads it whole into Request::body
  kSpool,   // reads it into Request::body up to the server's spool
            // threshold, into Request::body_file beyond (large uploads)
};

struct RouteOptions {
  constexpr RouteOptions(std::uint64_t limit = kDefaultBodyLimit, std::optional<BodyUse> use = std::nullopt)
      : body_limit(limit), body(use) {}

  std::uint64_t body_limit;
  // None: kNone for GET, HEAD and DELETE (methods whose body means
  // nothing), kMemory for every other method.
  std::optional<BodyUse> body;
};

// A route's check of a request head (method, target, headers, peer), run
// before a byte of the body is read: an answer refuses the request and the
// body stays unread (the connection then closes). It holds the refusals the
// head alone decides, so that a caller whom the route refuses anyway costs
// the server neither memory nor disk for the body; the handler still runs
// all of its own checks. It sees the request after the router's filters
// (the peer address stamped). It may suspend (the blocking pool); it must
// not throw. What it keeps for a request that passes goes into the
// request's `head_hold`.
using HeadCheck = std::function<asio::awaitable<std::optional<Response>>(Request& req)>;

// A route's access check: who may call it. It runs on the request head
// before anything else of the route (before its HeadCheck, before a byte of
// the body is read, before the handler): after the router's filters where
// the route has a HeadCheck or reads no body, else before them (it reads
// only headers the filters leave as they are). An answer refuses the
// request; it may note the caller in `req.actor`. It never blocks and must
// not throw.
using Guard = std::function<std::optional<Response>(Request& req)>;

// What the HTTP layer does with the body of a request to one route.
struct BodyRule {
  std::uint64_t limit = kDefaultBodyLimit;
  BodyUse use = BodyUse::kNone;
  std::shared_ptr<const HeadCheck> check;  // none: the body is read unchecked
  std::shared_ptr<const Guard> guard;      // none: anyone may call the route
};

// One method-path pair of a router, as registered.
struct RouteEntry {
  std::string method;
  std::string path;
};

// Binds `state` to a handler function `f(State, Request)`: every request gets
// its own copy of the state as a coroutine parameter.
template <typename State, typename F>
Handler with_state(State state, F f) {
  return [state = std::move(state), f = std::move(f)](Request req) { return f(state, std::move(req)); };
}

// The route table: path templates with one handler per method, a fallback for
// everything that matches no template, and layers around the whole.
//
// Templates begin with '/'; a segment is literal text, `{name}` (one
// non-empty segment) or, as the last segment, `{*name}` (the non-empty rest of
// the path). Matching is on the exact, still percent-encoded path; among the
// templates that match, a literal segment beats a parameter at the same
// position and a parameter beats `{*name}`. Parameter values are
// percent-decoded and must be UTF-8 (else 400 "Invalid URL: ..."). A path that
// matches with an unregistered method answers 405 with an `allow` header;
// HEAD runs the GET handler when the route has no HEAD handler of its own (the
// HTTP layer drops the body).
//
// Building is single-threaded and happens before serving; registering a
// method twice for a path, or two templates of the same shape, throws
// std::logic_error (a programming fault that stops start-up). A built router
// is immutable and shared by all connections.
class Router {
 public:
  // `check`: the route's head check (see HeadCheck), none when empty.
  Router& route(std::string_view method, std::string_view path, Handler handler, RouteOptions options = {},
                HeadCheck check = {});
  Router& get(std::string_view path, Handler handler, RouteOptions options = {});
  Router& post(std::string_view path, Handler handler, RouteOptions options = {}, HeadCheck check = {});
  Router& put(std::string_view path, Handler handler, RouteOptions options = {});
  Router& del(std::string_view path, Handler handler, RouteOptions options = {});

  // Adds the routes of `other` (wrapped in its layers); takes its fallback
  // when this router has none.
  Router& merge(Router other);
  // Adds the routes of `other` with `prefix` in front of each template.
  // `other` must have no fallback: unmatched paths reach this router's.
  Router& nest(std::string_view prefix, Router other);
  Router& fallback(Handler handler);
  // Wraps every route and the fallback registered so far and later; the
  // layer added last is the outermost.
  Router& layer(Layer layer);
  // Adds a filter in the same order as layers (the one added last runs first).
  Router& filter(Filter filter);

  // Every method-path pair registered, in registration order (HEAD only
  // where it was registered itself).
  std::vector<RouteEntry> entries() const;
  // Gives every method of every route registered so far the guard
  // `guard_of(method, path template)` returns. guard_of throws
  // std::logic_error for a pair it has no rule for, which stops start-up.
  void guard_routes(const std::function<Guard(std::string_view method, std::string_view path)>& guard_of);

  // The body limit of the handler that a request with `method` and `path`
  // reaches; the default for the fallback and for refused methods.
  std::uint64_t body_limit(std::string_view method, std::string_view path) const;
  // The limit and the use of that handler; the fallback and refused methods
  // read no body.
  BodyRule body_rule(std::string_view method, std::string_view path) const;

  // Runs `rule.guard`, then `rule.check` (a rule of body_rule()) on a
  // request whose body is not read yet, after the filters that run before
  // every layer (as handle() runs them; they may answer too). The answer
  // refuses the request; none when it passes or the rule has neither. The filters run again in
  // handle(), so a filter must give the same result twice.
  asio::awaitable<std::optional<Response>> check_head(Request& req, const BodyRule& rule) const;

  // Runs the request through the layers and the matching handler. A router
  // without fallback answers unmatched paths with an empty 404. The filters
  // and the route match run in this call, and the request has moved into the
  // layer or handler that answers it before the call returns (so a
  // temporary may be passed); the router must outlive the returned awaitable.
  asio::awaitable<Response> handle(Request&& req) const;

 private:
  enum class SegmentKind { kCatchAll, kParam, kLiteral };  // ascending precedence
  struct Segment {
    SegmentKind kind;
    std::string text;  // literal text or parameter name
  };
  struct MethodRoute {
    std::string method;
    std::shared_ptr<const Handler> handler;
    BodyRule body;
  };
  struct Route {
    std::string path;
    std::vector<Segment> segments;
    std::vector<MethodRoute> methods;
    std::vector<std::string> allow;  // registration order, HEAD after GET
  };
  // One layer or one filter; exactly one is set.
  struct Wrapper {
    std::shared_ptr<const Layer> layer;
    Filter filter;
  };

  static std::vector<Segment> parse_template(const std::string& path);
  // The same text for templates that match the same paths: the same
  // literals and parameters in the same places, whatever the parameters are
  // named.
  static std::string shape_key(const std::vector<Segment>& segments);
  void add(std::string method, std::string path, std::shared_ptr<const Handler> handler, BodyRule body);
  void absorb(Router other, std::string_view prefix);
  const Route* match(std::string_view path) const;
  static bool matches(const Route& route, std::string_view path);
  static const MethodRoute* find_method(const Route& route, std::string_view method);
  // By reference: the request moves only into the handler that answers it.
  asio::awaitable<Response> dispatch(Request&& req) const;
  asio::awaitable<Response> run_layers(Request&& req, std::size_t count) const;
  asio::awaitable<Response> run_layer(Request req, std::size_t count) const;

  std::vector<Route> routes_;
  // The routes of templates without parameters by their path, which beat
  // every other template that matches the same path; the others in order.
  std::map<std::string, std::size_t, std::less<>> literal_routes_;
  std::vector<std::size_t> patterned_routes_;
  // Every route by the key of its template's shape (at most one per shape).
  std::unordered_map<std::string, std::size_t> routes_by_shape_;
  std::shared_ptr<const Handler> fallback_;
  std::vector<Wrapper> layers_;
};

// Percent-decodes `text`; an escape that is not '%' with two hex digits stays
// as it is. The result may be any byte string.
std::string percent_decode(std::string_view text);

}  // namespace vexa::server::net
