#include "vexa-server/src/api/tag_project.hpp"

#include "vexa-server/src/project_config.hpp"
#include "vexa-server/src/project_screens.hpp"

namespace vexa::server::api {

core::Result<TagProject> load_tag_project(const project::ProjectStore& store) {
  TagProject out;
  auto tags = project::load_tags(store);
  if (!tags) return std::unexpected(std::move(tags.error()));
  out.tags = std::move(*tags);
  auto screens = project::load_all_screens(store);
  if (!screens) return std::unexpected(std::move(screens.error()));
  out.screens = std::move(*screens);
  auto rules = project::load_alarm_rules(store);
  if (!rules) return std::unexpected(std::move(rules.error()));
  out.alarm_rules = std::move(*rules);
  if (auto groups = project::load_history_groups(store)) out.history_groups = std::move(*groups);
  if (auto oee = project::load_oee_config(store)) out.oee = std::move(*oee);
  return out;
}

}  // namespace vexa::server::api
