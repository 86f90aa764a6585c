#pragma once

#include <vector>

#include "vexa-core/src/alarm_rule.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/history_group.hpp"
#include "vexa-core/src/oee_config.hpp"
#include "vexa-core/src/screen.hpp"
#include "vexa-core/src/tag_def.hpp"
#include "vexa-server/src/project_store.hpp"

namespace vexa::server::api {

// Everything that can name a tag, loaded for the tag operations that check
// or rewrite references (batch rename, table import).
struct TagProject {
  std::vector<core::TagDef> tags;
  std::vector<core::Screen> screens;
  std::vector<core::AlarmRule> alarm_rules;
  std::vector<core::HistoryGroup> history_groups;
  core::OeeProjectConfig oee;
};

// Loads tags.json, the screens and alarms.json (their loaders create the
// files that are missing); a failure of one of these is the result. History
// groups and the OEE configuration that cannot be read are replaced by no
// groups and the default configuration (no equipment), so that reference
// work goes on without them. Blocks.
core::Result<TagProject> load_tag_project(const project::ProjectStore& store);

}  // namespace vexa::server::api
