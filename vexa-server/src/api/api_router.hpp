#pragma once

#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/net/app_state.hpp"

namespace vexa::server::api {

// The REST route table, paths relative to `/api`: the route groups merged in
// their fixed order, each handler given its own copy of `state`. The table
// has no fallback of its own.
net::Router api_router(const net::AppState& state);

}  // namespace vexa::server::api
