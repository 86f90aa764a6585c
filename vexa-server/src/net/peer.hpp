#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::net {

// The internal request header that carries the connection's peer address.
inline constexpr std::string_view kPeerIpHeader = "x-vexa-peer-ip";

// Removes every `x-vexa-peer-ip` field the client sent (any case, any count)
// and, when the request carries its connection's peer address, writes that
// address as the single value: IPv4 dotted, IPv6 in RFC 5952 form, an
// IPv4-mapped address as its IPv4 address; never a port or zone.
// The address comes from `req.peer_ip` when set, else from `req.remote`.
void stamp_peer_ip(Request& req);

// The canonical text that stamp_peer_ip writes for the peer address `ip`
// (address text without port); empty when `ip` is no IP address.
std::string canonical_peer_ip(std::string_view ip);

// The outermost filter of the application router (see Router::filter):
// stamps the request and passes it on. Never answers by itself.
std::optional<Response> insert_peer_ip(Request& req);

// True when the stamped peer is another machine: no readable header, a value
// that is not an IP address, an IPv4 address outside 127.0.0.0/8, an IPv6
// address other than ::1 (IPv4-mapped addresses judged by their IPv4 part).
bool is_remote_peer(const Headers& headers);

// The first `Host` value when it holds only printable ASCII and tabs;
// nothing when it is absent or holds other bytes.
std::optional<std::string_view> readable_host(const Headers& headers);

// True when the request comes from this machine: a loopback peer and, when a
// readable `Host` is present, a loopback host.
bool is_local_request(const Headers& headers);

// True when a `Host` value names this machine: "localhost", "[::1]" or a
// dotted IPv4 address in 127.0.0.0/8, each optionally followed by ":" and a
// port; surrounding white space ignored, letters in any case. A name that
// merely begins with "127." is not loopback.
bool is_loopback_host(std::string_view host);

// The stamped peer address in canonical form, or "未知".
std::string peer_ip_text(const Headers& headers);

// True when `ip` (address text without port) is a loopback address.
bool is_loopback_ip(std::string_view ip);

// Cross-site refusal for the requests that change state or open a session:
// `/mcp`, WebSocket upgrades and every `/api` request other than GET and
// HEAD. Such a request that carries an `Origin` is refused with 403 (JSON
// error body) when the origin names another host or port than its `Host`,
// or, on a server bound to a loopback address, a host that is not loopback.
// Requests without `Origin` pass.
std::optional<Response> refuse_cross_origin(const Request& req, bool server_on_loopback);

// The message of the cross-site refusal.
inline constexpr std::string_view kCrossSiteRefusal = "已拒绝跨站请求：请求来源（Origin）与服务地址不一致";

// True when the request names a page of this server as where it comes
// from: its `Origin`, or without one the origin of its `Referer`, is
// allowed as refuse_cross_origin allows an origin. False when it has
// neither.
bool names_this_site(const Request& req, bool server_on_loopback);

// The filter form of refuse_cross_origin, placed inside insert_peer_ip.
Filter same_origin_guard(bool server_on_loopback);

}  // namespace vexa::server::net
