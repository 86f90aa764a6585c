#pragma once

#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-plugins/src/scaffold.hpp"
#include "vexa-server/src/net/app_state.hpp"

// The plug-in management tools that work on a plug-in before it is
// installed: the skeleton generator, the check of a folder or .zip on this
// machine and its trial run. Each answers a complete tool result (see
// plugin_tool_runner.hpp) and never fails; `state.plugins` must not be null.
namespace vexa::server::mcp {

// vexa_plugin_scaffold: the files and next steps of a new plug-in; writes
// nothing. Open to every caller.
asio::awaitable<core::json::Value> scaffold_tool(net::AppState state, core::json::Value arguments, bool local);
// vexa_plugin_validate: the validation report of `path`. Local callers only.
asio::awaitable<core::json::Value> validate_tool(net::AppState state, core::json::Value arguments, bool local);
// vexa_plugin_try: the trial report of `path`, with one call of `tool` when
// it is given. Local callers only.
asio::awaitable<core::json::Value> try_tool(net::AppState state, core::json::Value arguments, bool local);

// [{"content", "path"}, ...] in the order of `files`.
core::json::Value scaffold_files_to_value(const std::vector<vexa::plugins::host::ScaffoldFile>& files);

}  // namespace vexa::server::mcp
