#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/mcp/plugin_tools.hpp"

namespace vexa::server::mcp {

// The descriptor of a lent plug-in tool, in the shape of the built-in ones:
// `name` "plugin__<id>__<tool>", the tool's own `title` (else its own name),
// `description` "【插件：<display name>】<its description>", its own
// `inputSchema` when it is an object schema (one without a `type` gets
// "object"; else {"type":"object"}), its own `annotations` when they are an
// object (else {}), `x_category` "插件：<display name>".
core::json::Value lent_tool_descriptor(const ExposedTool& tool);

// Every tool an AI client may see, built anew: the nineteen built-in tools,
// the plug-in management tools, then the lent plug-in tools. Never fails;
// any thread.
std::vector<core::json::Value> mcp_tool_list(const PluginTools& plugins);

// The tools/list result {"tools": [...]} of mcp_tool_list(), each tool
// without its `x_category`, as compact JSON text (the answer's number form).
// The text is written again only when the plug-in side's tools differ from
// the last call's (the same `plugins` at the same catalogue_version() count
// as unchanged without a look at the tools); calls in between share it.
// Never fails; any thread.
std::shared_ptr<const std::string> mcp_tools_list_text(const std::shared_ptr<const PluginTools>& plugins);

// The text of the last mcp_tools_list_text() call while it still holds (the
// same `plugins` at the same catalogue_version(), which is not none); else
// null, and only mcp_tools_list_text() can tell. Never blocks; any thread.
std::shared_ptr<const std::string> current_tools_list_text(const std::shared_ptr<const PluginTools>& plugins);

}  // namespace vexa::server::mcp
