#pragma once

#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::alarms_api {

// The REST routes of the alarms, alarm rules and device status bindings, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::alarms_api
