#pragma once

#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::api {

// The REST routes of the process screens and their live frames, paths
// relative to `/api`.
Router screens_routes(const AppState& state);

}  // namespace vexa::server::api
