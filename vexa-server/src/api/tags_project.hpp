#pragma once

#include <vector>

#include "vexa-collect/src/driver_host.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/alarm_rule.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/history_group.hpp"
#include "vexa-core/src/oee_config.hpp"
#include "vexa-core/src/screen.hpp"
#include "vexa-server/src/project_store.hpp"

// What the tag endpoints read of the project besides the tag table: the
// records that may name a tag. Blocking file I/O; any thread.
namespace vexa::server::tags_api {

struct TagUses {
  std::vector<core::Screen> screens;
  std::vector<core::AlarmRule> alarm_rules;
  std::vector<core::HistoryGroup> history_groups;
  core::OeeProjectConfig oee;
};

// The screens and alarm rules (their loaders' errors end the call), then the
// history groups (none when unreadable) and the OEE configuration (the
// default when unreadable).
core::Result<TagUses> load_tag_uses(const project::ProjectStore& store);

// The loaded OEE configuration, or the default one on a failure (dropped).
core::OeeProjectConfig oee_config_or_default(core::Result<core::OeeProjectConfig> loaded);

// The runtime's plug-in host, or one without any plug-in when it has none.
const collect::PluginHost& plugins_of(const collect::Runtime& runtime);

}  // namespace vexa::server::tags_api
