#pragma once

#include "vexa-server/src/net/router.hpp"

namespace vexa::server {
struct AppState;
}  // namespace vexa::server

namespace vexa::server::history_api {

// The REST routes of the history archive groups and queries, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::history_api
