#pragma once

#include "vexa-server/src/net/router.hpp"

namespace vexa::server {
struct AppState;
}  // namespace vexa::server

namespace vexa::server::agent_api {

// The REST routes of the agent chat and model connection, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::agent_api
