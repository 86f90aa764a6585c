#pragma once

#include "vexa-server/src/net/router.hpp"

namespace vexa::server {
struct AppState;
}  // namespace vexa::server

namespace vexa::server::update {

// The REST routes of the self-update, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::update
