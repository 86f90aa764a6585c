#pragma once

#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::update {

// The REST routes of the self-update, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::update
