#pragma once

#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/router.hpp"

// The REST family of access: signing in and out, who the caller is, and
// the administration of users, tokens and the switch. Each handler only
// reads the request, calls the access service and writes the answer.
namespace vexa::server::api {

// The routes under /access, paths relative to `/api`.
net::Router access_routes(const net::AppState& state);

// The Set-Cookie value of a new session: HttpOnly, SameSite=Strict, Path=/,
// and Secure when `secure` (the server speaks HTTPS).
std::string session_cookie(std::string_view secret, bool secure);

}  // namespace vexa::server::api
