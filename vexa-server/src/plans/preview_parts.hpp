#pragma once

#include <span>
#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/plans/preview.hpp"
#include "vexa-server/src/plans/request.hpp"
#include "vexa-server/src/plans/store.hpp"

// What the previews behind preview_plan() share, and the preview of a
// project push (the project's own changes are previewed by
// project::preview).
namespace vexa::server::plans {

// `parts` joined with `separator`.
std::string joined(std::span<const std::string> parts, std::string_view separator);

// A preview of `action` whose summary, lists and impact the caller fills.
PlanPreview begin(std::string_view action);

// Decides `preview` by its errors: without any, stores `plan` under the
// preview's action word and marks it executable; else marks it blocked.
void decide(PlanStore& store, PlanPreview& preview, PlanAction plan);

asio::awaitable<core::Result<PlanPreview>> push_project(net::AppState state, PushProjectRequest req);

}  // namespace vexa::server::plans
