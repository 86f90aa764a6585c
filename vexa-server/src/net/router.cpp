#include "vexa-server/src/net/router.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::server {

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

Router& Router::route(std::string_view method, std::string_view path, Handler handler, RouteOptions options) {
  add(std::string(method), std::string(path), std::make_shared<const Handler>(std::move(handler)), options.body_limit);
  return *this;
}

Router& Router::get(std::string_view path, Handler handler, RouteOptions options) {
  return route("GET", path, std::move(handler), options);
}
Router& Router::post(std::string_view path, Handler handler, RouteOptions options) {
  return route("POST", path, std::move(handler), options);
}
Router& Router::put(std::string_view path, Handler handler, RouteOptions options) {
  return route("PUT", path, std::move(handler), options);
}
Router& Router::del(std::string_view path, Handler handler, RouteOptions options) {
  return route("DELETE", path, std::move(handler), options);
}

std::vector<Router::Segment> Router::parse_template(const std::string& path) {
  if (path.empty() || path.front() != '/') throw std::logic_error(fmt::format("route path must begin with '/': {}", path));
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
std::string Router::shape_of(const std::vector<Segment>& segments) {
  std::string shape;
  for (const auto& s : segments) {
    shape += '/';
    shape += s.kind == SegmentKind::kLiteral ? s.text : (s.kind == SegmentKind::kParam ? "{}" : "{*}");
  }
  return shape;
}

void Router::add(std::string method, std::string path, std::shared_ptr<const Handler> handler, std::uint64_t limit) {
  auto segments = parse_template(path);
  Route* target = nullptr;
  for (auto& r : routes_) {
    if (r.path == path) {
      target = &r;
      break;
    }
  }
  if (target == nullptr) {
    const auto shape = shape_of(segments);
    for (const auto& r : routes_) {
      if (shape_of(r.segments) == shape) throw std::logic_error(fmt::format("route {} conflicts with {}", path, r.path));
    }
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
  target->methods.push_back(MethodRoute{std::move(method), std::move(handler), limit});
}

void Router::absorb(Router other, std::string_view prefix) {
  for (auto& r : other.routes_) {
    for (auto& m : r.methods) {
      auto handler = m.handler;
      if (!other.layers_.empty()) {
        // The other router's layers wrap only its own routes: fold them into each handler.
        auto layers = other.layers_;
        handler = std::make_shared<const Handler>([layers, inner = handler](Request req) -> asio::awaitable<Response> {
          Router wrapped;
          wrapped.fallback_ = inner;
          wrapped.layers_ = layers;
          co_return co_await wrapped.handle(std::move(req));
        });
      }
      add(m.method, std::string(prefix) + r.path, std::move(handler), m.body_limit);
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
  layers_.push_back(std::make_shared<const Layer>(std::move(layer)));
  return *this;
}

std::optional<Router::Match> Router::match(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const auto parts = split_segments(path);
  std::optional<Match> best;
  std::vector<SegmentKind> best_rank;
  for (const auto& r : routes_) {
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<SegmentKind> rank;
    bool ok = true;
    std::size_t i = 0;
    for (; ok && i < r.segments.size(); ++i) {
      const auto& seg = r.segments[i];
      if (seg.kind == SegmentKind::kCatchAll) {
        if (i >= parts.size()) {
          ok = false;
          break;
        }
        // The rest of the path from this segment on, separators included.
        const auto offset = static_cast<std::size_t>(parts[i].data() - path.data());
        const auto rest = path.substr(offset);
        ok = !rest.empty();
        if (ok) params.emplace_back(seg.text, std::string(rest));
        rank.push_back(seg.kind);
        i = parts.size();
        break;
      }
      if (i >= parts.size()) {
        ok = false;
      } else if (seg.kind == SegmentKind::kLiteral) {
        ok = parts[i] == seg.text;
      } else {
        ok = !parts[i].empty();
        if (ok) params.emplace_back(seg.text, std::string(parts[i]));
      }
      rank.push_back(seg.kind);
    }
    if (!ok || i != parts.size()) continue;
    if (!best || rank > best_rank) {
      best = Match{&r, std::move(params)};
      best_rank = std::move(rank);
    }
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
  const auto m = match(path);
  if (!m) return kDefaultBodyLimit;
  const auto* entry = find_method(*m->route, method);
  return entry ? entry->body_limit : kDefaultBodyLimit;
}

asio::awaitable<Response> Router::handle(Request req) const { co_return co_await run_layers(std::move(req), layers_.size()); }

asio::awaitable<Response> Router::run_layers(Request req, std::size_t count) const {
  if (count == 0) co_return co_await dispatch(std::move(req));
  const Handler next = [this, count](Request r) { return run_layers(std::move(r), count - 1); };
  const auto layer = layers_[count - 1];
  co_return co_await (*layer)(std::move(req), next);
}

asio::awaitable<Response> Router::dispatch(Request req) const {
  auto m = match(req.path);
  if (!m) {
    if (!fallback_) co_return Response::empty(404);
    const auto fallback = fallback_;
    co_return co_await (*fallback)(std::move(req));
  }
  const auto* entry = find_method(*m->route, req.method);
  if (entry == nullptr) {
    Response res = Response::empty(405);
    std::string allow;
    for (const auto& a : m->route->allow) {
      if (!allow.empty()) allow += ',';
      allow += a;
    }
    res.headers.add("allow", std::move(allow));
    co_return res;
  }
  req.params.clear();
  for (auto& [name, raw] : m->raw_params) {
    auto value = percent_decode(raw);
    if (!core::is_valid_utf8(value)) co_return Response::text(400, fmt::format("Invalid URL: Invalid UTF-8 in `{}`", name));
    req.params.emplace_back(std::move(name), std::move(value));
  }
  const auto handler = entry->handler;
  co_return co_await (*handler)(std::move(req));
}

}  // namespace vexa::server
