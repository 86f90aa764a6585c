#pragma once

#include <memory>

#include "vexa-server/src/plans/outside.hpp"

// Project push as the change plans reach it: the stored targets and the
// precheck and apply sends of outgoing.hpp behind mcp_plan::ProjectPush.
namespace vexa::server::push {

// The one instance; any thread.
std::shared_ptr<const mcp_plan::ProjectPush> project_push();

}  // namespace vexa::server::push
