/*
 * Gathers from one snapshot the records that can name a tag, as views or as copies, and sorts out
 * which of them a rename has to save. load_tag_project() builds on load_tag_uses(), which copies
 * what view_tag_uses() found, so all three share one rule for unreadable files.
 */
#include "vexa-project/src/tag_project.hpp"
#include "vexa-project/src/project_screens.hpp"

#include <functional>
#include <set>
#include <string>
#include <utility>

namespace vexa::project {

model::OeeProjectConfig oee_config_or_default(core::Result<model::OeeProjectConfig> loaded) {
  return loaded ? std::move(*loaded) : model::OeeProjectConfig{};
}

core::Result<TagUsesView> view_tag_uses(const ProjectSnapshot& snap) {
  TagUsesView view;
  if (!snap.screens) return core::fail(snap.screens.error());
  view.screens = *snap.screens;
  const auto& rules = snap.alarm_rules();
  if (!rules) return core::fail(rules.error());
  view.alarm_rules = *rules;
  // An unreadable file leaves the span empty and its error is dropped; callers that must know ask
  // the snapshot again.
  if (const auto& groups = snap.history_groups()) view.history_groups = *groups;
  view.oee = oee_config_or_default(snap.oee());
  return view;
}

core::Result<TagUses> load_tag_uses(const ProjectSnapshot& snap) {
  auto view = view_tag_uses(snap);
  if (!view) return core::fail(std::move(view.error()));
  TagUses uses;
  uses.screens.assign(view->screens.begin(), view->screens.end());
  uses.alarm_rules.assign(view->alarm_rules.begin(), view->alarm_rules.end());
  uses.history_groups.assign(view->history_groups.begin(), view->history_groups.end());
  // Moved, since the view already owns its copy.
  uses.oee = std::move(view->oee);
  return uses;
}

core::Result<TagProject> load_tag_project(const ProjectSnapshot& snap) {
  const auto& tags = snap.tags();
  if (!tags) return core::fail(tags.error());
  TagProject out;
  out.tags = *tags;
  auto uses = load_tag_uses(snap);
  if (!uses) return core::fail(std::move(uses.error()));
  // Assigns the base part only, so `tags` set above is kept.
  static_cast<TagUses&>(out) = std::move(*uses);
  return out;
}

ProjectBatch renamed_files(TagUses& uses, std::vector<model::TagDef> tags, const tags::batch::RenameOutcome& outcome) {
  ProjectBatch batch;
  batch.screens = select_by_names(uses.screens, outcome.touched_screens);
  batch.tags = std::move(tags);
  // Untouched records stay in `uses` and their batch entry stays unset, which rename_tag() relies
  // on.
  if (outcome.touched_alarms > 0) batch.alarm_rules = std::move(uses.alarm_rules);
  if (outcome.touched_history_groups > 0) batch.history_groups = std::move(uses.history_groups);
  if (outcome.touched_oee_equipment > 0) batch.oee = std::move(uses.oee);
  return batch;
}

}  // namespace vexa::project
