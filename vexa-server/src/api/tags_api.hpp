#pragma once

#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::tags_api {

// The REST routes of the tag table, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::tags_api
