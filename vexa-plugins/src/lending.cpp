/*
 * Filters the reported tools down to those that may be lent. lend_tools orders the plug-ins, drops
 * the unusable ones and asks tool_lent about each remaining tool, which looks up overrides by
 * tool_name.
 */
#include "vexa-plugins/src/lending.hpp"

#include <algorithm>
#include <utility>

namespace vexa::plugins::host {

namespace j = core::json;

// The view points into `tool`, so it must not outlive it.
std::string_view tool_name(const j::Value& tool) {
  const j::Value* name = tool.find("name");
  return name != nullptr && name->kind() == j::Kind::kString ? std::string_view(name->as_string()) : std::string_view();
}

bool tool_lent(const std::map<std::string, bool>& overrides, const j::Value& tool) {
  const auto it = overrides.find(std::string(tool_name(tool)));
  // An override wins both ways: false withholds a tool hinted read-only, true lends one with no
  // hint.
  if (it != overrides.end()) return it->second;
  const j::Value* annotations = tool.find("annotations");
  if (annotations == nullptr || annotations->kind() != j::Kind::kObject) return false;
  const j::Value* read_only = annotations->find("readOnlyHint");
  return read_only != nullptr && read_only->kind() == j::Kind::kBool && read_only->as_bool();
}

std::vector<ExposedTool> lend_tools(std::vector<PluginToolEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PluginToolEntry& a, const PluginToolEntry& b) { return a.id < b.id; });
  // Gives the reference below an empty map to bind to, so neither case copies a map.
  static const std::map<std::string, bool> kNoOverrides;
  std::vector<ExposedTool> lent;
  for (PluginToolEntry& entry : entries) {
    if (!entry.manifest_loaded || (entry.setting && !entry.setting->enabled)) continue;
    const std::map<std::string, bool>& overrides = entry.setting ? entry.setting->tools : kNoOverrides;
    for (j::Value& tool : entry.tools) {
      if (tool_lent(overrides, tool)) lent.push_back(ExposedTool{entry.id, entry.name, std::move(tool)});
    }
  }
  return lent;
}

}  // namespace vexa::plugins::host
