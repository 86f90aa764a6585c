#include "vexa-server/src/net/peer.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/url.hpp"
#include "vexa-server/src/net/error_body.hpp"

namespace vexa::server::net {

namespace {

struct IpAddr {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};  // v4 uses the first four

  bool v4_mapped() const {
    static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return v6 && std::memcmp(bytes.data(), kPrefix, sizeof kPrefix) == 0;
  }
  IpAddr embedded_v4() const {
    IpAddr v4;
    std::memcpy(v4.bytes.data(), bytes.data() + 12, 4);
    return v4;
  }
  std::string text() const {
    char out[INET6_ADDRSTRLEN];
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), out, sizeof out);
    return out;
  }
};

bool visible_ascii_or_tab(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c != '\t' && (u < 32 || u > 126)) return false;
  }
  return true;
}

// Dotted IPv4 first, then the standard IPv6 text forms; the whole text must
// be the address.
std::optional<IpAddr> parse_ip(std::string_view text) {
  if (!visible_ascii_or_tab(text)) return std::nullopt;
  const std::string s(text);
  IpAddr ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

bool loopback(const IpAddr& ip) {
  if (!ip.v6) return ip.bytes[0] == 127;
  if (ip.v4_mapped()) return ip.bytes[12] == 127;
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.bytes.data(), kLoopback, 16) == 0;
}

std::optional<std::string_view> readable(const Headers& headers, std::string_view name) {
  const auto value = headers.get(name);
  if (!value || !visible_ascii_or_tab(*value)) return std::nullopt;
  return value;
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "host[:port]" or "[v6]:port" into the lower-cased host (brackets kept) and
// the port, `default_port` when none is written.
struct Authority {
  std::string host;
  unsigned port;
  bool operator==(const Authority&) const = default;
};

std::optional<Authority> parse_authority(std::string_view text, unsigned default_port) {
  std::string_view host, port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(0, close + 1);
    const auto rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const auto colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of("/@?#\\ \t") != std::string_view::npos || !all_digits(port)) {
    return std::nullopt;
  }
  unsigned value = default_port;
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    value = static_cast<unsigned>(std::stoul(std::string(port)));
    if (value > 65535) return std::nullopt;
  }
  return Authority{core::ascii_lower(host), value};
}

bool origin_allowed(std::string_view origin, std::optional<std::string_view> host, bool server_on_loopback) {
  const auto lower = core::ascii_lower(origin);
  std::string_view rest = lower;
  unsigned default_port = 0;
  if (rest.starts_with("http://")) {
    default_port = 80;
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    default_port = 443;
    rest.remove_prefix(8);
  } else {
    return false;  // "null" and non-web schemes name no host of ours
  }
  const auto from = parse_authority(rest, default_port);
  if (!from || !host) return false;
  const auto own = parse_authority(core::trim_unicode(*host), 80);
  if (!own || !(*from == *own)) return false;
  return !server_on_loopback || is_loopback_host(rest);
}

bool guarded(const Request& req) {
  if (req.path == "/mcp" || req.is_websocket_upgrade()) return true;
  const bool api = req.path == "/api" || req.path.starts_with("/api/");
  return api && req.method != "GET" && req.method != "HEAD";
}

}  // namespace

std::string canonical_peer_ip(std::string_view text) {
  auto ip = parse_ip(text);
  if (!ip) return {};
  if (ip->v4_mapped()) ip = ip->embedded_v4();
  return ip->text();
}

void stamp_peer_ip(Request& req) {
  req.headers.erase(kPeerIpHeader);
  if (req.peer_ip.empty() && req.remote) req.peer_ip = canonical_peer_ip(req.remote->ip);
  if (req.peer_ip.empty()) return;
  req.headers.add(std::string(kPeerIpHeader), req.peer_ip);
}

std::optional<Response> insert_peer_ip(Request& req) {
  stamp_peer_ip(req);
  return std::nullopt;
}

bool is_remote_peer(const Headers& headers) {
  const auto value = readable(headers, kPeerIpHeader);
  if (!value) return true;
  const auto ip = parse_ip(*value);
  return !ip || !loopback(*ip);
}

std::optional<std::string_view> readable_host(const Headers& headers) { return readable(headers, "host"); }

bool is_local_request(const Headers& headers) {
  auto host = readable_host(headers);
  if (host && host->empty()) host.reset();
  if (is_remote_peer(headers)) return false;
  return host ? is_loopback_host(*host) : true;
}

// Stricter than some readers of Host on purpose: a port that is not all
// digits ("localhost:abc") and IPv4 parts with leading zeros ("127.0.0.01",
// which inet_aton would read as octal) make the host non-local. A browser
// never sends such a value; a value that two parsers could read differently
// is not trusted to name this machine.
bool is_loopback_host(std::string_view host) {
  const auto text = core::ascii_lower(core::trim_unicode(host));
  std::string_view name = text, port;
  if (name.starts_with('[')) {
    const auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    port = name.substr(close + 1);
    name = name.substr(0, close + 1);
  } else {
    const auto colon = name.find(':');
    if (colon != std::string_view::npos) port = name.substr(colon);
    name = name.substr(0, colon);
  }
  if (!port.empty() && (port.front() != ':' || !all_digits(port.substr(1)))) return false;
  return core::is_loopback_host_name(name);
}

std::string peer_ip_text(const Headers& headers) {
  const auto value = readable(headers, kPeerIpHeader);
  if (!value) return "未知";
  const auto ip = parse_ip(*value);
  return ip ? ip->text() : "未知";
}

bool is_loopback_ip(std::string_view ip) {
  const auto parsed = parse_ip(ip);
  return parsed && loopback(*parsed);
}

std::optional<Response> refuse_cross_origin(const Request& req, bool server_on_loopback) {
  const auto origin = req.headers.get("origin");
  if (!origin || !guarded(req)) return std::nullopt;
  if (origin_allowed(*origin, req.headers.get("host"), server_on_loopback)) return std::nullopt;
  return error_body(403, kCrossSiteRefusal);
}

bool names_this_site(const Request& req, bool server_on_loopback) {
  const auto host = req.headers.get("host");
  if (const auto origin = req.headers.get("origin")) return origin_allowed(*origin, host, server_on_loopback);
  const auto referer = req.headers.get("referer");
  if (!referer) return false;
  // The origin of the page: scheme and authority, up to the path.
  const std::size_t scheme_end = referer->find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::size_t path = referer->find_first_of("/?#", scheme_end + 3);
  return origin_allowed(referer->substr(0, path), host, server_on_loopback);
}

Filter same_origin_guard(bool server_on_loopback) {
  return [server_on_loopback](Request& req) { return refuse_cross_origin(req, server_on_loopback); };
}

}  // namespace vexa::server::net
