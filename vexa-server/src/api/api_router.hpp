#pragma once

#include "vexa-server/src/net/router.hpp"

namespace vexa::server {
struct AppState;
}  // namespace vexa::server

namespace vexa::server::api {

// The REST route table, paths relative to `/api`: the route groups merged in
// their fixed order, each handler given its own copy of `state`. The table
// has no fallback of its own.
Router api_router(const AppState& state);

}  // namespace vexa::server::api
