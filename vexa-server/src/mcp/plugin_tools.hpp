#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_value.hpp"

namespace vexa::server {
struct AppState;
}

// What the MCP tool list and the tool executor need of the plug-ins: the
// plug-in management tools, the tools that plug-ins lend to the AI, and the
// runner of both. The plug-in host and the plug-in API provide it; until
// they do, unbuilt_plugin_tools() stands in.
namespace vexa::server::mcp_api {

// One tool that a plug-in lends: the plug-in's id and display name (its
// manifest `name`) and the tool object exactly as the plug-in reported it.
struct ExposedTool {
  std::string plugin_id;
  std::string plugin_name;
  core::json::Value tool;
};

// The per-plug-in setting: switched on or off, and tools lent (true) or
// withheld (false) explicitly by name.
struct PluginSetting {
  bool enabled = true;
  std::map<std::string, bool> tools;
};

// One installed plug-in as the host sees it when it lends tools.
struct PluginToolEntry {
  std::string id;
  std::string name;
  bool manifest_loaded = true;
  std::optional<PluginSetting> setting;  // none: enabled, nothing explicit
  std::vector<core::json::Value> tools;  // as reported by its tools/list
};

// The lending rule: plug-ins in ascending id order, skipping one whose
// manifest failed to load or whose setting is switched off; of the others
// each reported tool in order, lent when the setting names it with true,
// withheld when with false, else lent exactly when its `annotations` hold
// `readOnlyHint` as the boolean true. Lent tools are copied whole.
std::vector<ExposedTool> lend_tools(std::vector<PluginToolEntry> entries);

// The plug-in side of the tool catalogue. Implementations guard their own
// state and may be called from any thread at once.
class PluginTools {
 public:
  virtual ~PluginTools() = default;

  // The plug-in management tool descriptors, in catalogue order.
  virtual std::vector<core::json::Value> management_descriptors() const = 0;
  // The tools that enabled plug-ins lend now (see lend_tools()).
  virtual std::vector<ExposedTool> exposed_tools() const = 0;
  // A number that changes whenever management_descriptors() or
  // exposed_tools() would answer differently, so that the tool list written
  // from them can be kept; none (the default): unknown, and the list is
  // compared with the last one on every call.
  virtual std::optional<std::uint64_t> catalogue_version() const { return std::nullopt; }
  // Runs a tool whose name begins `vexa_plugin_` or `plugin__`; answers a
  // complete tool result, refusals and failures included, and never fails.
  virtual asio::awaitable<core::json::Value> run(AppState state, std::string name, core::json::Value arguments,
                                                 bool local) const = 0;
};

// The stand-in of a server without a plug-in API: no management tools, no
// lent tools, and every plug-in tool answers the tool error "该功能尚未实现".
std::shared_ptr<const PluginTools> unbuilt_plugin_tools();

}  // namespace vexa::server::mcp_api
