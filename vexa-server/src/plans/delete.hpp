#pragma once

#include <expected>
#include <string_view>

#include "vexa-project/src/screen_ops.hpp"
#include "vexa-server/src/app_state.hpp"

// The screen deletion under the names the change plans and the REST
// endpoints know it by; the operation itself lives in the project library.
namespace vexa::server::mcp_plan {

inline constexpr std::string_view kLogTarget = project::kScreenOpsLog;

using project::AlarmRuleRef;
using project::ChildScreenRef;
using project::DeleteScreenError;
using project::DeleteScreenResult;
using project::DeleteSteps;
using project::manual_project_snapshot;
using project::OeeEquipmentRef;
using project::screen_delete_impact;
using project::ScreenDeleteImpact;
using project::ScreenLinkRef;
using project::SnapshotMaker;

// project::delete_screen_files() over the store and data directory of
// `state`. The caller holds the project write lock.
std::expected<DeleteScreenResult, DeleteScreenError> delete_screen(const AppState& state, std::string_view id,
                                                                   bool cleanup_related,
                                                                   const DeleteSteps& steps = {});

}  // namespace vexa::server::mcp_plan
