#pragma once

#include <string>

#include "vexa-server/src/net/http_message.hpp"

namespace vexa::server::api {

// The request target as the client sent it, which a signed request from a
// peer signs: the path with its "/api" prefix (the router nests the
// families by prefixing their routes, so the path keeps it) and, when the
// target had one, "?" and the query, percent-escapes untouched; the scheme
// and authority of an absolute-form target left out. Never refuses.
std::string request_target(const net::Request& req);

}  // namespace vexa::server::api
