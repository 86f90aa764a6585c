#pragma once

#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::mcp_api {

// The REST routes of the MCP endpoint description, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::mcp_api
