#pragma once

#include <chrono>
#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/net/app_state.hpp"

// The runner of the plug-in management tools (plugin_tool_catalogue.hpp)
// and of the tools that plug-ins lend to the AI. The tools read their
// arguments leniently, apply the local-only rule, call the plug-in host and
// the plug-in plans, and shape the answers into tool results. Installing,
// upgrading, rolling back and removing only ever produce a change plan;
// enabling and disabling happen at once.
namespace vexa::server::mcp {

// How long a lent tool's program has to answer one call.
inline constexpr std::chrono::seconds kLentToolLimit{10};

// Runs the tool `name` (compared byte for byte) with `arguments` for a
// caller that is on the server's machine when `local` is set. A name that
// begins "plugin__" is the lent tool "plugin__<id>__<tool>", split at its
// first "__" after the prefix and callable by every caller while the host
// exposes it; the eight management tools answer as their descriptions say,
// with vexa_plugin_validate, vexa_plugin_try, vexa_plugin_install and
// vexa_plugin_toggle's rollback and uninstall refused to remote callers
// (kPluginManage). Answers a complete tool result and never fails: every
// problem is an error result. Runs on the caller's executor; file work
// goes to the blocking pool. `state.plugins` must not be null.
asio::awaitable<core::json::Value> run_plugin_tool(net::AppState state, std::string name, core::json::Value arguments,
                                                   bool local);

// The tool result of a lent tool's answer: an object with `content` is the
// result itself, given `isError` false when it has no `isError`; any other
// value is a success result of that value. Pure; any thread.
core::json::Value lent_tool_result(core::json::Value answer);

}  // namespace vexa::server::mcp
