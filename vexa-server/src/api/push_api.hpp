#pragma once

#include "vexa-server/src/net/router.hpp"

namespace vexa::server {
struct AppState;
}  // namespace vexa::server

namespace vexa::server::push_api {

// The REST routes of the project push to and from peers, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::push_api
