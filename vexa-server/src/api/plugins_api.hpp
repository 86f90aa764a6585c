#pragma once

#include "vexa-server/src/net/router.hpp"

namespace vexa::server {
struct AppState;
}  // namespace vexa::server

namespace vexa::server::plugins_api {

// The REST routes of the plug-ins and plug-in sources, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::plugins_api
