#pragma once

#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::clients_api {

// The REST routes of the AI desktop clients, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::clients_api
