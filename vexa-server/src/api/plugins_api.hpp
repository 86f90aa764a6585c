#pragma once

#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/net/app_state.hpp"

namespace vexa::server::api {

// The REST routes of the plug-ins and plug-in sources, paths relative to `/api`.
net::Router plugins_routes(const net::AppState& state);

}  // namespace vexa::server::api
