#pragma once

#include <memory>

#include "vexa-server/src/plans/outside.hpp"

namespace vexa::server::plugins {

// The plug-in service as the change plans reach it: the plan builders and
// the execution of this folder over the state's plug-in host
// (AppState::plugins). Stateless; any thread.
std::shared_ptr<const plans::PluginPlans> plugin_plans();

}  // namespace vexa::server::plugins
