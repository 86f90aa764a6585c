#pragma once

#include <string_view>

#include "vexa-server/src/net/http_message.hpp"

namespace vexa::server::net {

// The answer {"error": message} with `status`, compact JSON of content type
// "application/json": the one error body of the server, written by the
// network layer for its own refusals and by every endpoint. Pure; any
// thread.
Response error_body(int status, std::string_view message);

}  // namespace vexa::server::net
