#pragma once

#include <vector>

#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/mcp/plugin_tools.hpp"

namespace vexa::server::plugins_api {

// The descriptor of a lent plug-in tool, in the shape of the built-in ones:
// `name` "plugin__<id>__<tool>", the tool's own `title` (else its own name),
// `description` "【插件：<display name>】<its description>", its own
// `inputSchema` and `annotations` when they are objects (else
// {"type":"object"} and {}), `x_category` "插件：<display name>".
core::json::Value lent_tool_descriptor(const mcp_api::ExposedTool& tool);

// Every tool an AI client may see, built anew: the nineteen built-in tools,
// the plug-in management tools, then the lent plug-in tools. Never fails;
// any thread.
std::vector<core::json::Value> mcp_tool_list(const mcp_api::PluginTools& plugins);

}  // namespace vexa::server::plugins_api
