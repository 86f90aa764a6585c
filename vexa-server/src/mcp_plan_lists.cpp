#include "vexa-server/src/mcp_plan_lists.hpp"

#include <set>
#include <utility>

#include "vexa-project/src/channel_ops.hpp"

namespace vexa::server::mcp_plan {

std::vector<std::reference_wrapper<const model::Screen>> select_by_names(std::span<const model::Screen> screens,
                                                                         std::span<const std::string> ids) {
  const std::set<std::string_view> wanted(ids.begin(), ids.end());
  std::vector<std::reference_wrapper<const model::Screen>> out;
  for (const model::Screen& s : screens) {
    if (wanted.contains(s.id)) out.push_back(std::cref(s));
  }
  return out;
}

std::vector<std::string> tags_named(std::vector<model::TagDef> tags, std::string_view channel_id) {
  return project::tags_bound_to(tags, channel_id);
}

}  // namespace vexa::server::mcp_plan
