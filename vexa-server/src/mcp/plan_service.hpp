#pragma once

#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/plans/request.hpp"

// Where the tools meet the change plans: the preview of a request and the
// application of a held plan, each already written as the tool answers it.
// Any thread.
namespace vexa::server::mcp {

// The preview of `request` (an executable one is held under its plan id),
// keys in byte order, `plan_id` and `expires_in_sec` left out when absent.
// Failure: the change plans' error.
asio::awaitable<core::Result<core::json::Value>> plan_preview_value(net::AppState state, plans::PlanRequest request);

// The preview of the plug-in change `request` as the plug-in tools answer
// it: a JSON string, the pretty text of the preview with its members in
// declared order, as the plug-in plan endpoint writes them. Otherwise as
// plan_preview_value().
asio::awaitable<core::Result<core::json::Value>> plugin_plan_preview_value(net::AppState state,
                                                                           plans::PlanRequest request);

// The outcome of applying the held plan `plan_id` (trimmed): keys in byte
// order, except that a plug-in change answers, like the plug-in apply
// endpoint, with its members in declared order (a JSON string holding the
// pretty text). Failure: the change plans' error (an unknown or expired
// plan, a failed re-check, a failed change).
asio::awaitable<core::Result<core::json::Value>> plan_apply_value(net::AppState state, std::string plan_id);

}  // namespace vexa::server::mcp
