#include "vexa-server/src/net/router.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::server::net {

namespace {

std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 1;
  while (true) {
    const auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

Router& Router::route(std::string_view method, std::string_view path, Handler handler, RouteOptions options,
                      HeadCheck check) {
  const bool bodiless_method = method == "GET" || method == "HEAD" || method == "DELETE";
  BodyRule body;
  body.limit = options.body_limit;
  body.use = options.body.value_or(bodiless_method ? BodyUse::kNone : BodyUse::kMemory);
  if (check) body.check = std::make_shared<const HeadCheck>(std::move(check));
  add(std::string(method), std::string(path), std::make_shared<const Handler>(std::move(handler)), body);
  return *this;
}

Router& Router::get(std::string_view path, Handler handler, RouteOptions options) {
  return route("GET", path, std::move(handler), options);
}
Router& Router::post(std::string_view path, Handler handler, RouteOptions options, HeadCheck check) {
  return route("POST", path, std::move(handler), options, std::move(check));
}
Router& Router::put(std::string_view path, Handler handler, RouteOptions options) {
  return route("PUT", path, std::move(handler), options);
}
Router& Router::del(std::string_view path, Handler handler, RouteOptions options) {
  return route("DELETE", path, std::move(handler), options);
}

std::vector<Router::Segment> Router::parse_template(const std::string& path) {
  if (path.empty() || path.front() != '/')
    throw std::logic_error(fmt::format("route path must begin with '/': {}", path));
  std::vector<Segment> segments;
  const auto parts = split_segments(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto part = parts[i];
    Segment seg{SegmentKind::kLiteral, std::string(part)};
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      const bool catch_all = part.size() > 2 && part[1] == '*';
      seg.kind = catch_all ? SegmentKind::kCatchAll : SegmentKind::kParam;
      seg.text = std::string(part.substr(catch_all ? 2 : 1, part.size() - (catch_all ? 3 : 2)));
      if (seg.text.empty()) throw std::logic_error(fmt::format("route parameter without a name: {}", path));
      if (catch_all && i + 1 != parts.size()) {
        throw std::logic_error(fmt::format("catch-all parameter must be the last segment: {}", path));
      }
    }
    segments.push_back(std::move(seg));
  }
  return segments;
}

// Templates of one shape match the same paths: "/a/{x}" and "/a/{y}" conflict.
// The key names the parameters alike; a literal segment is never "{}" or
// "{*}" (those are parameters without a name, which the template refuses).
std::string Router::shape_key(const std::vector<Segment>& segments) {
  std::string key;
  for (const Segment& seg : segments) {
    key += '/';
    switch (seg.kind) {
      case SegmentKind::kLiteral: key += seg.text; break;
      case SegmentKind::kParam: key += "{}"; break;
      case SegmentKind::kCatchAll: key += "{*}"; break;
    }
  }
  return key;
}

void Router::add(std::string method, std::string path, std::shared_ptr<const Handler> handler, BodyRule body) {
  auto segments = parse_template(path);
  const auto [shaped, fresh] = routes_by_shape_.try_emplace(shape_key(segments), routes_.size());
  Route* target = nullptr;
  if (!fresh) {
    target = &routes_[shaped->second];
    if (target->path != path) throw std::logic_error(fmt::format("route {} conflicts with {}", path, target->path));
  } else {
    const bool literal = std::all_of(segments.begin(), segments.end(),
                                     [](const Segment& seg) { return seg.kind == SegmentKind::kLiteral; });
    (literal ? literal_routes_[path] : patterned_routes_.emplace_back()) = routes_.size();
    target = &routes_.emplace_back(Route{path, std::move(segments), {}, {}});
  }
  for (const auto& m : target->methods) {
    if (m.method == method) throw std::logic_error(fmt::format("{} {} registered twice", method, path));
  }
  const auto allow = [&](const std::string& m) {
    if (std::find(target->allow.begin(), target->allow.end(), m) == target->allow.end()) target->allow.push_back(m);
  };
  allow(method);
  if (method == "GET") allow("HEAD");
  target->methods.push_back(MethodRoute{std::move(method), std::move(handler), body});
}

void Router::absorb(Router other, std::string_view prefix) {
  // The other router's layers wrap only its own routes: each handler becomes
  // a router of its own with the handler as fallback, built once here.
  for (auto& r : other.routes_) {
    for (auto& m : r.methods) {
      auto handler = m.handler;
      if (!other.layers_.empty()) {
        auto wrapped = std::make_shared<Router>();
        wrapped->fallback_ = handler;
        wrapped->layers_ = other.layers_;
        handler = std::make_shared<const Handler>([wrapped](Request req) { return wrapped->handle(std::move(req)); });
      }
      add(m.method, std::string(prefix) + r.path, std::move(handler), m.body);
    }
  }
}

Router& Router::merge(Router other) {
  if (other.fallback_) {
    if (fallback_) throw std::logic_error("merged routers both have a fallback");
    fallback_ = other.fallback_;
  }
  absorb(std::move(other), "");
  return *this;
}

Router& Router::nest(std::string_view prefix, Router other) {
  if (other.fallback_) throw std::logic_error("a nested router must not have a fallback");
  if (prefix.empty() || prefix.front() != '/' || prefix.back() == '/') {
    throw std::logic_error(fmt::format("bad nesting prefix: {}", prefix));
  }
  absorb(std::move(other), prefix);
  return *this;
}

Router& Router::fallback(Handler handler) {
  fallback_ = std::make_shared<const Handler>(std::move(handler));
  return *this;
}

Router& Router::layer(Layer layer) {
  layers_.push_back(Wrapper{std::make_shared<const Layer>(std::move(layer)), nullptr});
  return *this;
}

Router& Router::filter(Filter filter) {
  layers_.push_back(Wrapper{nullptr, std::move(filter)});
  return *this;
}

namespace {

// The segments of a path that begins with '/', one after the other; the
// match walks them in place so that it allocates nothing.
class Segments {
 public:
  explicit Segments(std::string_view path) : path_(path) {}
  bool done() const { return done_; }
  // The path from the current segment on, separators included.
  std::string_view rest() const { return path_.substr(pos_); }
  std::string_view next() {
    const auto slash = path_.find('/', pos_);
    const auto part = path_.substr(pos_, slash == std::string_view::npos ? std::string_view::npos : slash - pos_);
    if (slash == std::string_view::npos) {
      done_ = true;
    } else {
      pos_ = slash + 1;
    }
    return part;
  }

 private:
  std::string_view path_;
  std::size_t pos_ = 1;
  bool done_ = false;
};

}  // namespace

bool Router::matches(const Route& route, std::string_view path) {
  Segments parts(path);
  for (const auto& seg : route.segments) {
    if (parts.done()) return false;
    if (seg.kind == SegmentKind::kCatchAll) return !parts.rest().empty();
    const auto part = parts.next();
    if (seg.kind == SegmentKind::kLiteral ? part != seg.text : part.empty()) return false;
  }
  return parts.done();
}

// Among the matching templates the most specific wins: the segment kinds
// compared position by position, a literal above a parameter above a
// catch-all (templates of one shape were refused when they were added, so
// the winner is unique).
const Router::Route* Router::match(std::string_view path) const {
  if (path.empty() || path.front() != '/') return nullptr;
  // A template of literals alone matches one path, and it ranks first.
  if (const auto it = literal_routes_.find(path); it != literal_routes_.end()) return &routes_[it->second];
  const Route* best = nullptr;
  const auto rank_below = [](const Route& a, const Route& b) {
    return std::lexicographical_compare(a.segments.begin(), a.segments.end(), b.segments.begin(), b.segments.end(),
                                        [](const Segment& x, const Segment& y) { return x.kind < y.kind; });
  };
  for (const std::size_t i : patterned_routes_) {
    const Route& r = routes_[i];
    if (matches(r, path) && (best == nullptr || rank_below(*best, r))) best = &r;
  }
  return best;
}

const Router::MethodRoute* Router::find_method(const Route& route, std::string_view method) {
  for (const auto& m : route.methods) {
    if (m.method == method) return &m;
  }
  if (method == "HEAD") return find_method(route, "GET");
  return nullptr;
}

std::uint64_t Router::body_limit(std::string_view method, std::string_view path) const {
  return body_rule(method, path).limit;
}

BodyRule Router::body_rule(std::string_view method, std::string_view path) const {
  const auto* route = match(path);
  if (route == nullptr) return BodyRule{};
  const auto* entry = find_method(*route, method);
  return entry ? entry->body : BodyRule{};
}

namespace {

asio::awaitable<Response> ready(Response res) { co_return std::move(res); }

}  // namespace

std::vector<RouteEntry> Router::entries() const {
  std::vector<RouteEntry> out;
  for (const Route& r : routes_) {
    for (const MethodRoute& m : r.methods) out.push_back(RouteEntry{m.method, r.path});
  }
  return out;
}

void Router::guard_routes(const std::function<Guard(std::string_view method, std::string_view path)>& guard_of) {
  for (Route& r : routes_) {
    for (MethodRoute& m : r.methods) {
      Guard guard = guard_of(m.method, r.path);
      m.body.guard = guard ? std::make_shared<const Guard>(std::move(guard)) : nullptr;
    }
  }
}

asio::awaitable<std::optional<Response>> Router::check_head(Request& req, const BodyRule& rule) const {
  if (!rule.check) {
    // A guard alone reads only the credential and origin headers, so it
    // runs without the filters: a request it lets through reaches them in
    // handle(), after its body, exactly as on a route without a guard.
    if (rule.guard) {
      if (auto answer = (*rule.guard)(req)) co_return answer;
      req.access_checked = true;
    }
    co_return std::nullopt;
  }
  for (std::size_t count = layers_.size(); count > 0 && layers_[count - 1].filter; --count) {
    if (auto answer = layers_[count - 1].filter(req)) co_return answer;
  }
  if (rule.guard) {
    if (auto answer = (*rule.guard)(req)) co_return answer;
    req.access_checked = true;
  }
  co_return co_await (*rule.check)(req);
}

// handle(), run_layers() and dispatch() are plain functions that return the
// awaitable of the layer or handler that answers: a request through filters
// to its handler costs the handler's own coroutine frame and nothing else.
asio::awaitable<Response> Router::handle(Request&& req) const { return run_layers(std::move(req), layers_.size()); }

asio::awaitable<Response> Router::run_layers(Request&& req, std::size_t count) const {
  for (; count > 0 && layers_[count - 1].filter; --count) {
    if (auto answer = layers_[count - 1].filter(req)) return ready(std::move(*answer));
  }
  if (count == 0) return dispatch(std::move(req));
  return run_layer(std::move(req), count);
}

asio::awaitable<Response> Router::run_layer(Request req, std::size_t count) const {
  const Handler next = [this, count](Request r) { return run_layers(std::move(r), count - 1); };
  const auto layer = layers_[count - 1].layer;
  co_return co_await (*layer)(std::move(req), next);
}

asio::awaitable<Response> Router::dispatch(Request&& req) const {
  const auto* route = match(req.path);
  if (route == nullptr) {
    if (!fallback_) return ready(Response::empty(404));
    return (*fallback_)(std::move(req));
  }
  const auto* entry = find_method(*route, req.method);
  if (entry == nullptr) {
    std::string allow;
    for (const auto& a : route->allow) {
      if (!allow.empty()) allow += ',';
      allow += a;
    }
    return ready(Response::method_not_allowed(std::move(allow)));
  }
  if (entry->body.guard && !req.access_checked) {
    if (auto answer = (*entry->body.guard)(req)) return ready(std::move(*answer));
    req.access_checked = true;
  }
  req.params.clear();
  Segments parts(req.path);
  for (const auto& seg : route->segments) {
    if (seg.kind == SegmentKind::kLiteral) {
      parts.next();
      continue;
    }
    const auto raw = seg.kind == SegmentKind::kCatchAll ? parts.rest() : parts.next();
    auto value = percent_decode(raw);
    if (!core::is_valid_utf8(value)) {
      return ready(Response::text(400, fmt::format("Invalid URL: Invalid UTF-8 in `{}`", seg.text)));
    }
    req.params.emplace_back(seg.text, std::move(value));
  }
  return (*entry->handler)(std::move(req));
}

}  // namespace vexa::server::net
