#include "vexa-server/src/api/tag_calc_check.hpp"

#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-tags/src/calc_check.hpp"

namespace vexa::server::tags_api {

std::vector<std::string> check_calc_with_system_tags(const collect::Runtime& runtime,
                                                     std::span<const model::TagDef> tags) {
  std::vector<model::TagDef> table(tags.begin(), tags.end());
  auto system = collect::runtime::system_tag_values(runtime).first;
  table.insert(table.end(), std::make_move_iterator(system.begin()), std::make_move_iterator(system.end()));
  return tags::expr::validate_calc_tags(table);
}

}  // namespace vexa::server::tags_api
