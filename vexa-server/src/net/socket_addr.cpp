#include "vexa-server/src/net/socket_addr.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace vexa::server::net {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> canonical_ip(const std::string& ip, bool v6) {
  unsigned char buf[16];
  const int family = v6 ? AF_INET6 : AF_INET;
  if (inet_pton(family, ip.c_str(), buf) != 1) return std::nullopt;
  char out[INET6_ADDRSTRLEN];
  if (inet_ntop(family, buf, out, sizeof out) == nullptr) return std::nullopt;
  return std::string(out);
}

}  // namespace

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
  SocketAddr addr;
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    addr.v6 = true;
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // inet_pton accepts only the strict dotted-quad form for IPv4.
  auto ip = canonical_ip(std::string(host), addr.v6);
  auto p = parse_port(port);
  if (!ip || !p) return std::nullopt;
  addr.ip = std::move(*ip);
  addr.port = *p;
  return addr;
}

SocketAddr SocketAddr::v4(std::string_view ip, std::uint16_t port) { return SocketAddr{std::string(ip), port, false}; }

std::string SocketAddr::to_string() const {
  if (v6) return "[" + ip + "]:" + std::to_string(port);
  return ip + ":" + std::to_string(port);
}

}  // namespace vexa::server::net
