#include "vexa-server/src/mcp_plan_lists.hpp"

#include <set>
#include <utility>

#include "vexa-core/src/text.hpp"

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
  std::vector<std::string> out;
  for (model::TagDef& t : tags) {
    if (core::trim_unicode(t.channel_id) == channel_id) out.push_back(std::move(t.name));
  }
  return out;
}

}  // namespace vexa::server::mcp_plan
