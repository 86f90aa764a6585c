#include "vexa-server/src/api/tag_calc_check.hpp"

#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-project/src/tag_ops.hpp"

namespace vexa::server::api {

std::vector<std::string> check_calc_with_system_tags(const collect::Runtime& runtime,
                                                     std::span<const model::TagDef> tags) {
  return project::check_calc_tags(tags, collect::runtime::system_tag_values(runtime).first);
}

}  // namespace vexa::server::api
