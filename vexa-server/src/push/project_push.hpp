#pragma once

#include <memory>

#include "vexa-server/src/plans/outside.hpp"

// Project push as the change plans reach it: the stored targets and the
// precheck and apply sends of outgoing.hpp behind vexa::server::plans::ProjectPush.
namespace vexa::server::push {

// The one instance; any thread.
std::shared_ptr<const plans::ProjectPush> project_push();

}  // namespace vexa::server::push
