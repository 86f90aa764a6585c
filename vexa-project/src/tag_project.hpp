#pragma once

#include <span>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_set.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_batch.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-tags/src/batch_rename.hpp"

// What the tag operations read of the project besides the tag table: the
// records that may name a tag, all from one snapshot so that they agree.
// Pure over the snapshot; any thread.
namespace vexa::project {

struct TagUses {
  std::vector<model::Screen> screens;
  std::vector<model::AlarmRule> alarm_rules;
  std::vector<model::HistoryGroup> history_groups;
  model::OeeProjectConfig oee;
};

// The screens and alarm rules (their loaders' errors end the call), then the
// history groups (none when unreadable) and the OEE configuration (the
// default when unreadable). Copies, for the operations that rewrite them.
core::Result<TagUses> load_tag_uses(const ProjectSnapshot& snap);

// The records of TagUses read in place, for the checks that only read them:
// views into `snap`, which must outlive this (the OEE configuration, small,
// is a copy).
struct TagUsesView {
  model::ScreenSet screens;
  std::span<const model::AlarmRule> alarm_rules;
  std::span<const model::HistoryGroup> history_groups;
  model::OeeProjectConfig oee;
};

// view_tag_uses() is load_tag_uses() without the copies: the same records,
// the same errors.
core::Result<TagUsesView> view_tag_uses(const ProjectSnapshot& snap);

// The loaded OEE configuration, or the default one on a failure (dropped).
model::OeeProjectConfig oee_config_or_default(core::Result<model::OeeProjectConfig> loaded);

// The tag table with everything that can name a tag, for the operations
// that rewrite references (rename, batch rename).
struct TagProject : TagUses {
  std::vector<model::TagDef> tags;
};

// The tag table (its loader's error is the result), then load_tag_uses().
core::Result<TagProject> load_tag_project(const ProjectSnapshot& snap);

// What a rename with `outcome` saves: `tags`, the screens of `uses` that it
// touched (referenced, so `uses` must outlive the batch), and the alarm
// rules, history groups and OEE settings when it touched them (moved out of
// `uses`).
ProjectBatch renamed_files(TagUses& uses, std::vector<model::TagDef> tags, const tags::batch::RenameOutcome& outcome);

}  // namespace vexa::project
