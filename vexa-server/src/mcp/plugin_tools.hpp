#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-plugins/src/lending.hpp"
#include "vexa-server/src/net/app_state.hpp"

// What the MCP tool list and the tool executor need of the plug-ins: the
// plug-in management tools, the tools that plug-ins lend to the AI, and the
// runner of both. The plug-in host and the plug-in API provide it; until
// they do, unbuilt_plugin_tools() stands in.
namespace vexa::server::mcp {

// The lending rule and its shapes live with the plug-in host, which needs
// them for its own checks.
using vexa::plugins::host::ExposedTool;
using vexa::plugins::host::lend_tools;
using vexa::plugins::host::PluginToolEntry;
using vexa::plugins::store::PluginSetting;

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
  // compared with the last one on every call. Never blocks: any thread, an
  // I/O thread too.
  virtual std::optional<std::uint64_t> catalogue_version() const { return std::nullopt; }
  // Runs a tool whose name begins `vexa_plugin_` or `plugin__`; answers a
  // complete tool result, refusals and failures included, and never fails.
  virtual asio::awaitable<core::json::Value> run(net::AppState state, std::string name, core::json::Value arguments,
                                                 bool local) const = 0;
};

// The stand-in of a server without a plug-in API: no management tools, no
// lent tools, and every plug-in tool answers the tool error "该功能尚未实现".
std::shared_ptr<const PluginTools> unbuilt_plugin_tools();

}  // namespace vexa::server::mcp
