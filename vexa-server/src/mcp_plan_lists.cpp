#include "vexa-server/src/mcp_plan_lists.hpp"

#include <utility>

#include "vexa-core/src/text.hpp"

namespace vexa::server::mcp_plan {

std::vector<std::string> tags_named(std::vector<model::TagDef> tags, std::string_view channel_id) {
  std::vector<std::string> out;
  for (model::TagDef& t : tags) {
    if (core::trim_unicode(t.channel_id) == channel_id) out.push_back(std::move(t.name));
  }
  return out;
}

}  // namespace vexa::server::mcp_plan
