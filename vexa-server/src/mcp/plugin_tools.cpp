#include "vexa-server/src/mcp/plugin_tools.hpp"

#include <algorithm>
#include <utility>

#include "vexa-server/src/plans/unavailable.hpp"
#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"

namespace vexa::server::mcp_api {

namespace j = core::json;

namespace {

std::string_view own_name(const j::Value& tool) {
  const j::Value* name = tool.find("name");
  return name != nullptr && name->kind() == j::Kind::kString ? std::string_view(name->as_string()) : std::string_view();
}

bool lends_by_default(const j::Value& tool) {
  const j::Value* annotations = tool.find("annotations");
  if (annotations == nullptr || annotations->kind() != j::Kind::kObject) return false;
  const j::Value* read_only = annotations->find("readOnlyHint");
  return read_only != nullptr && read_only->kind() == j::Kind::kBool && read_only->as_bool();
}

bool lends(const std::optional<PluginSetting>& setting, const j::Value& tool) {
  if (setting) {
    const auto it = setting->tools.find(std::string(own_name(tool)));
    if (it != setting->tools.end()) return it->second;
  }
  return lends_by_default(tool);
}

class UnbuiltPluginTools final : public PluginTools {
 public:
  std::vector<j::Value> management_descriptors() const override { return {}; }
  std::vector<ExposedTool> exposed_tools() const override { return {}; }
  std::optional<std::uint64_t> catalogue_version() const override { return 0; }
  asio::awaitable<j::Value> run(AppState, std::string, j::Value, bool) const override {
    co_return tool_error(kNotImplemented);
  }
};

}  // namespace

std::vector<ExposedTool> lend_tools(std::vector<PluginToolEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PluginToolEntry& a, const PluginToolEntry& b) { return a.id < b.id; });
  std::vector<ExposedTool> lent;
  for (PluginToolEntry& entry : entries) {
    if (!entry.manifest_loaded || (entry.setting && !entry.setting->enabled)) continue;
    for (j::Value& tool : entry.tools) {
      if (lends(entry.setting, tool)) lent.push_back(ExposedTool{entry.id, entry.name, std::move(tool)});
    }
  }
  return lent;
}

std::shared_ptr<const PluginTools> unbuilt_plugin_tools() {
  static const auto tools = std::make_shared<const UnbuiltPluginTools>();
  return tools;
}

}  // namespace vexa::server::mcp_api
