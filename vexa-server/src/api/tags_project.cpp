#include "vexa-server/src/api/tags_project.hpp"

#include <functional>
#include <set>
#include <utility>

#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"

namespace vexa::server::tags_api {
model::OeeProjectConfig oee_config_or_default(core::Result<model::OeeProjectConfig> loaded) {
  return loaded ? std::move(*loaded) : model::OeeProjectConfig{};
}

core::Result<TagUses> load_tag_uses(const project::ProjectStore& store) {
  TagUses uses;
  auto screens = project::load_all_screens(store);
  if (!screens) return core::fail(std::move(screens.error()));
  uses.screens = std::move(*screens);
  auto rules = project::load_alarm_rules(store);
  if (!rules) return core::fail(std::move(rules.error()));
  uses.alarm_rules = std::move(*rules);
  if (auto groups = project::load_history_groups(store)) uses.history_groups = std::move(*groups);
  uses.oee = oee_config_or_default(project::load_oee_config(store));
  return uses;
}

core::Result<TagProject> load_tag_project(const project::ProjectStore& store) {
  TagProject out;
  auto tags = project::load_tags(store);
  if (!tags) return core::fail(std::move(tags.error()));
  out.tags = std::move(*tags);
  auto uses = load_tag_uses(store);
  if (!uses) return core::fail(std::move(uses.error()));
  static_cast<TagUses&>(out) = std::move(*uses);
  return out;
}

project::ProjectBatch renamed_files(TagUses& uses, std::vector<model::TagDef> tags,
                                    const tags::batch::RenameOutcome& outcome) {
  const std::set<std::string, std::less<>> touched(outcome.touched_screens.begin(), outcome.touched_screens.end());
  project::ProjectBatch batch;
  for (const model::Screen& s : uses.screens) {
    if (touched.contains(s.id)) batch.screens.push_back(std::cref(s));
  }
  batch.tags = std::move(tags);
  if (outcome.touched_alarms > 0) batch.alarm_rules = std::move(uses.alarm_rules);
  if (outcome.touched_history_groups > 0) batch.history_groups = std::move(uses.history_groups);
  if (outcome.touched_oee_equipment > 0) batch.oee = std::move(uses.oee);
  return batch;
}

}  // namespace vexa::server::tags_api
