#pragma once

#include <span>
#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/plans/preview.hpp"
#include "vexa-server/src/plans/request.hpp"
#include "vexa-server/src/plans/store.hpp"

// The previews of the single actions behind preview_plan(). The blocking ones
// read project files and run on the caller's thread; the caller puts them on
// the blocking pool.
namespace vexa::server::mcp_plan::preview {

// `parts` joined with `separator`.
std::string joined(std::span<const std::string> parts, std::string_view separator);

// A preview of `action` whose summary, lists and impact the caller fills.
PlanPreview begin(std::string_view action);

// Decides `preview` by its errors: without any, stores `plan` under the
// preview's action word and marks it executable; else marks it blocked.
void decide(PlanStore& store, PlanPreview& preview, PlanAction plan);

core::Result<PlanPreview> save_screen(const AppState& state, request::SaveScreen req);
core::Result<PlanPreview> patch_screen(const AppState& state, request::PatchScreen req);
core::Result<PlanPreview> delete_screen(const AppState& state, request::DeleteScreen req);
asio::awaitable<core::Result<PlanPreview>> auto_bind(AppState state, request::AutoBind req);

core::Result<PlanPreview> upsert_tags(const AppState& state, request::UpsertTags req);
core::Result<PlanPreview> rename_tag(const AppState& state, request::RenameTag req);
core::Result<PlanPreview> delete_tag(const AppState& state, request::DeleteTag req);
core::Result<PlanPreview> upsert_channel(const AppState& state, request::UpsertChannel req);
core::Result<PlanPreview> delete_channel(const AppState& state, request::DeleteChannel req);
core::Result<PlanPreview> upsert_alarm_rule(const AppState& state, request::UpsertAlarmRule req);

asio::awaitable<core::Result<PlanPreview>> push_project(AppState state, request::PushProject req);

}  // namespace vexa::server::mcp_plan::preview
