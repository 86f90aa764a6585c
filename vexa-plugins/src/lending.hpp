#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/json_value.hpp"
#include "vexa-plugins/src/settings.hpp"

// Which tools plug-ins lend to AI clients: a person's override first, else
// the tool's own read-only hint. Pure; any thread.
namespace vexa::plugins::host {

// One lent tool: the plug-in's id and display name (its manifest `name`)
// and a copy of the tool object as the program reported it.
struct ExposedTool {
  std::string plugin_id;
  std::string plugin_name;
  core::json::Value tool;
};

// One installed plug-in as lending sees it.
struct PluginToolEntry {
  std::string id;
  std::string name;
  bool manifest_loaded = true;
  std::optional<store::PluginSetting> setting;  // none: enabled, no overrides
  std::vector<core::json::Value> tools;         // the reported tools that reconciliation kept
};

// The tool's "name" when it is text, else "".
std::string_view tool_name(const core::json::Value& tool);

// Whether `tool` is lent under `overrides` (tool name to lent): the override
// of its name when there is one, else exactly when its "annotations" object
// holds "readOnlyHint" as the boolean true.
bool tool_lent(const std::map<std::string, bool>& overrides, const core::json::Value& tool);

// The lent tools of `entries`: plug-ins in byte order of their ids (a stable
// sort), skipping one whose manifest did not load or whose setting is
// switched off; of the others each lent tool in reported order, copied whole.
std::vector<ExposedTool> lend_tools(std::vector<PluginToolEntry> entries);

}  // namespace vexa::plugins::host
