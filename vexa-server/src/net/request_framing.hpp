#pragma once

#include <optional>
#include <string_view>

#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/net.hpp"

namespace vexa::server::net {

// Checks a parsed request head (network sources only) for framing that two
// HTTP parsers could read differently, the way requests are smuggled past a
// proxy or into a second request. The answer is the refusal, after which the
// connection closes:
// - a Transfer-Encoding whose last coding is not "chunked", or a
//   Transfer-Encoding together with Content-Length: 400;
// - a coding before the final "chunked" (this server decodes none): 501;
// - more than one Host, or none in an HTTP/1.1 request (RFC 9112): 400;
// - a target that is neither a path nor an absolute URL (`*`, "host:port"):
//   400, but for `OPTIONS *` the router's not-found (an empty 404): this
//   server offers no options of its own;
// - more than one Origin: 403 with the cross-site refusal.
std::optional<Response> check_request_framing(const http::request_header<ArenaFields>& head);

// The length of the request head at the start of `bytes` (up to and including
// the empty line), or nullopt while it is incomplete. Empty lines before the
// request line count as part of the head.
std::optional<std::size_t> complete_head_length(std::string_view bytes);

// True when the head `head` (as measured by complete_head_length) continues a
// field line on the next line (obs-fold, which RFC 9112 has servers refuse).
bool has_obs_fold(std::string_view head);

}  // namespace vexa::server::net
