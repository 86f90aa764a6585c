/*
 * Gathers the project records that may name a tag, and packs the ones a rename changed into a
 * batch for saving. Each loader takes one snapshot and hands it to uses_of, which copies the
 * records out, so the result does not depend on the snapshot staying alive. load_tag_project adds
 * the tag table to them, and renamed_files later moves the changed parts into the batch.
 */
#include "vexa-server/src/api/tags_project.hpp"

#include <functional>
#include <utility>

#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-server/src/mcp_plan_lists.hpp"

namespace vexa::server::tags_api {
model::OeeProjectConfig oee_config_or_default(core::Result<model::OeeProjectConfig> loaded) {
  return loaded ? std::move(*loaded) : model::OeeProjectConfig{};
}

namespace {

// Every part from one snapshot, so that the parts agree with each other.
core::Result<TagUses> uses_of(const project::ProjectSnapshot& snap) {
  TagUses uses;
  if (!snap.screens) return core::fail(snap.screens.error());
  uses.screens.reserve(snap.screens->size());
  for (const auto& screen : *snap.screens) uses.screens.push_back(*screen);
  const auto& rules = snap.alarm_rules();
  if (!rules) return core::fail(rules.error());
  uses.alarm_rules = *rules;
  if (const auto& groups = snap.history_groups()) uses.history_groups = *groups;
  uses.oee = oee_config_or_default(snap.oee());
  return uses;
}

}  // namespace

core::Result<TagUses> load_tag_uses(const project::ProjectStore& store) { return uses_of(*store.snapshot()); }

core::Result<TagProject> load_tag_project(const project::ProjectStore& store) {
  // Held in a local for the whole call: `tags` refers into it, and uses_of must read the same
  // state as the tag table.
  const auto snap = store.snapshot();
  const auto& tags = snap->tags();
  if (!tags) return core::fail(tags.error());
  TagProject out;
  out.tags = *tags;
  auto uses = uses_of(*snap);
  if (!uses) return core::fail(std::move(uses.error()));
  static_cast<TagUses&>(out) = std::move(*uses);
  return out;
}

// Uses up `uses`: the parts put in the batch are moved out, so the caller must not rely on them
// afterwards. The tag table goes in regardless of the counts. With 2 touched alarms and 0 history
// groups and OEE equipment, the batch gets the whole alarm rule list, while history_groups and oee
// stay unset.
project::ProjectBatch renamed_files(TagUses& uses, std::vector<model::TagDef> tags,
                                    const tags::batch::RenameOutcome& outcome) {
  project::ProjectBatch batch;
  batch.screens = mcp_plan::select_by_names(uses.screens, outcome.touched_screens);
  batch.tags = std::move(tags);
  if (outcome.touched_alarms > 0) batch.alarm_rules = std::move(uses.alarm_rules);
  if (outcome.touched_history_groups > 0) batch.history_groups = std::move(uses.history_groups);
  if (outcome.touched_oee_equipment > 0) batch.oee = std::move(uses.oee);
  return batch;
}

}  // namespace vexa::server::tags_api
