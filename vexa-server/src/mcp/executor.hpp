#pragma once

#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"

namespace vexa::server::mcp {

// Runs one MCP tool by name (compared byte for byte, as given) and answers
// its complete tool result. Names beginning `vexa_plugin_` or `plugin__` go
// to the plug-in tools of `state`; the built-in tools run here; any other
// name is the tool error "未知的 MCP 工具：<name>". `arguments` that are not
// an object read as {}. `local` is true when the caller is on this machine.
// Never fails: every problem is a result with `isError` true. Calls may run
// at the same time; each takes the locks its tool needs.
asio::awaitable<core::json::Value> call_tool(net::AppState state, std::string name, core::json::Value arguments,
                                             bool local);
// The same result as a reply, its text not yet put in a value (what the MCP
// endpoint writes straight into its answer). `lead`: what the caller writes
// before an escaped text; a tool that writes its text itself begins it with
// `lead` (the reply's `lead` says so), so that the text is not copied again.
asio::awaitable<ToolReply> call_tool_reply(net::AppState state, std::string name, core::json::Value arguments,
                                           bool local, std::string lead = {});

}  // namespace vexa::server::mcp
