/*
 * Runs the topology check and the layout pass on one screen, keeping only the layout's geometry.
 */
#include "vexa-server/src/plans/checks.hpp"

#include "vexa-design/src/layout.hpp"

namespace vexa::server::mcp_plan {

ScreenChecks::ScreenChecks(const model::Screen& screen)
    : topology(design::topology_check(screen)), geometry(design::layout::layout_screen(screen).geometry) {}

}  // namespace vexa::server::mcp_plan
