// Runs the server's own readers of request text over arbitrary input: the
// Host and Origin checks, the Host allowlist, the measure of a raw head, percent and form decoding, the split of request
// targets (absolute form included) and the router's matching; every input
// goes through all of them, and through the web UI's path decoding. Besides crashes and sanitizer reports it checks
// the properties callers rely on.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/host_allowlist.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_framing.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/web/serve.hpp"

namespace fz {

using namespace vexa::server;
namespace asio = boost::asio;

void check(bool ok) {
  if (!ok) std::abort();
}

asio::awaitable<Response> named(Request req) {
  std::string body = req.path;
  for (const auto& [k, v] : req.params) body += " " + k + "=" + v;
  co_return Response::text(200, body);
}

// A table shaped like the REST table: literals, parameters and catch-alls
// side by side, nested under a prefix, behind the peer filters.
const Router& router() {
  static const Router instance = [] {
    Router table;
    table.get("/tags", named)
        .post("/tags", named)
        .get("/tags/export", named)
        .put("/tags/{name}", named)
        .get("/tags/{name}/impact", named)
        .get("/plugins/{id}/ui/", named)
        .get("/plugins/{id}/ui/{*path}", named)
        .post("/alarms/{id}/ack", named);
    Router root;
    root.nest("/api", std::move(table));
    root.get("/", named);
    root.filter(vexa::server::net::same_origin_guard(true));
    root.filter(vexa::server::net::insert_peer_ip);
    return root;
  }();
  return instance;
}

void targets(std::string_view text) {
  const Request req = Request::make("GET", std::string(text));
  check(req.target == text);
  const auto authority = absolute_form_authority(text);
  if (authority) {
    check(req.path.starts_with('/'));
  } else {
    // An origin-form target keeps its path and query as written.
    const auto q = text.find('?');
    check(req.path == text.substr(0, q));
    check(req.query == (q == std::string_view::npos ? std::string_view() : text.substr(q + 1)));
  }
}

void decoders(std::string_view text) {
  check(percent_decode(text).size() <= text.size());
  for (const auto& [name, value] : query_pairs(text)) check(name.size() + value.size() <= text.size());
}

// The web UI's path decoding: an accepted path is shorter than the target,
// UTF-8, and holds neither a backslash nor a ".." segment.
void web_paths(std::string_view text) {
  static const vexa::server::web::EmbeddedAsset site[] = {
      {"assets/a.js", {}, {}, {}, {}, "A"},
      {"index.html", {}, {}, {}, {}, "I"},
  };
  const auto path = vexa::server::web::site_path(text);
  const int status = vexa::server::web::serve_embedded(text, site).status;
  check(status == 200 || status == 400 || status == 404);
  check((status == 400) == !path);
  if (!path) return;
  check(path->size() <= text.size());
  check(path->find('\\') == std::string::npos);
  check(("/" + *path + "/").find("/../") == std::string::npos);
}

void guards(std::string_view text) {
  const auto cut = text.find('\n');
  const auto origin = text.substr(0, cut);
  const auto host = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  const bool loopback = vexa::server::net::is_loopback_host(host);
  Request req = Request::make("POST", "/api/tags");
  req.headers.add("origin", std::string(origin));
  req.headers.add("host", std::string(host));
  const auto refused = vexa::server::net::refuse_cross_origin(req, true);
  // On a loopback server an accepted cross-site check always names a loopback host.
  if (!refused) check(loopback);
  vexa::server::net::is_local_request(req.headers);
}

// The Host allowlist and the measure of a raw request head.
void heads(std::string_view text) {
  static const vexa::server::net::HostAllowlist allowlist({"plant-01", "scada.example"});
  // Loopback names are always allowed.
  if (vexa::server::net::is_loopback_host(text)) check(allowlist.allows(text));
  const auto length = complete_head_length(text);
  if (!length) return;
  check(*length <= text.size());
  has_obs_fold(text.substr(0, *length));
}

void routing(std::string_view text) {
  static asio::io_context io;
  const auto space = text.find(' ');
  const std::string method(text.substr(0, space == std::string_view::npos ? 0 : space));
  const std::string target(space == std::string_view::npos ? text : text.substr(space + 1));
  Request req = Request::make(method, target);
  req.remote = SocketAddr::v4("127.0.0.1", 1);
  router().body_limit(req.method, req.path);
  int status = 0;
  asio::co_spawn(io, router().handle(std::move(req)), [&](std::exception_ptr e, Response res) {
    check(!e);
    status = res.status;
  });
  io.run();
  io.restart();
  check(status == 200 || status == 400 || status == 404 || status == 405);
}

}  // namespace fz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fz::targets(text);
  fz::decoders(text);
  fz::web_paths(text);
  fz::guards(text);
  fz::heads(text);
  fz::routing(text);
  return 0;
}
