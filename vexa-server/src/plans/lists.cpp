/*
 * Names the tags bound to a channel by passing table and id to the project library.
 */
#include "vexa-server/src/plans/lists.hpp"

#include <utility>

#include "vexa-project/src/channel_ops.hpp"

namespace vexa::server::mcp_plan {

std::vector<std::string> tags_named(std::vector<model::TagDef> tags, std::string_view channel_id) {
  return project::tags_bound_to(tags, channel_id);
}

}  // namespace vexa::server::mcp_plan
