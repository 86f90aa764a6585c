#pragma once

#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::channels {

// The REST routes of the communication channels, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::channels
