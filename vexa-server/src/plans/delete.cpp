/*
 * Forwards a screen deletion to the project library with the project and data directory from the
 * application state, returning its result unchanged.
 */
#include "vexa-server/src/plans/delete.hpp"

namespace vexa::server::mcp_plan {

std::expected<DeleteScreenResult, DeleteScreenError> delete_screen(const AppState& state, std::string_view id,
                                                                   bool cleanup_related, const DeleteSteps& steps) {
  return project::delete_screen_files(*state.project, state.data_dir, id, cleanup_related, steps);
}

}  // namespace vexa::server::mcp_plan
