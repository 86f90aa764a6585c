#pragma once

#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/net/app_state.hpp"

namespace vexa::server::api {

// The REST routes of the backups and project packages, paths relative to `/api`.
net::Router backup_routes(const net::AppState& state);

}  // namespace vexa::server::api
