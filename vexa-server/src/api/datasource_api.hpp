#pragma once

#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::api {

// The REST routes of the data source settings, paths relative to `/api`.
Router datasource_routes(const AppState& state);

}  // namespace vexa::server::api
