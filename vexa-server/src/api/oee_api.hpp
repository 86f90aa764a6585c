#pragma once

#include "vexa-server/src/net/router.hpp"

namespace vexa::server {
struct AppState;
}  // namespace vexa::server

namespace vexa::server::oee_api {

// The REST routes of the OEE settings and reports, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::oee_api
