#pragma once

#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/net/app_state.hpp"

namespace vexa::server::api {

// The REST routes of the self-update, paths relative to `/api`: GET /update
// (the state as the caller sees it), POST /update/check (a release check
// first, unless an update is being applied; a failed check is in `error`,
// the answer is 200 either way), POST /update/apply (only from this
// machine: 202 with the state once an apply has started, 400 when this
// process cannot update itself, 409 while one runs or after one succeeded).
net::Router update_routes(const net::AppState& state);

}  // namespace vexa::server::api
