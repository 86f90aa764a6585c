#pragma once

#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/router.hpp"

// The endpoints of alarm notification: the channels and routes of
// notify.json (secrets answered masked), the test message of a channel, and
// the outbox with its retry.
namespace vexa::server::api {

net::Router notify_routes(const net::AppState& state);

}  // namespace vexa::server::api
