#pragma once

#include <expected>
#include <string_view>

#include "vexa-project/src/screen_ops.hpp"
#include "vexa-server/src/net/app_state.hpp"

// The impact of a screen deletion under the names the change plans and the
// REST endpoints know it by; the deletion itself is a project::Change.
namespace vexa::server::plans {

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

}  // namespace vexa::server::plans
