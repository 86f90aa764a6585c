#pragma once

#include <string>
#include <string_view>

#include "vexa-agent/src/harness.hpp"
#include "vexa-core/src/json_value.hpp"

// What the chat turn applies before anything reaches the model or a tool.
// Pure functions; any thread.
namespace vexa::agent::harness {

// The system message of a turn: the agent's fixed rules, ending with the
// heading "## 当前页面上下文", then one line per field of `context` that is
// set (or one line saying there is none). Never fails.
std::string build_system_prompt(const PageContext& context);

// The arguments that the tool `name` gets from the agent: `apply` false for
// vexa_auto_bind, `dry_run` true for vexa_save_screen and vexa_patch_screen
// (added or replacing), so the agent can only preview changes. Anything that
// is not an object, and every other tool's arguments, unchanged.
core::json::Value adjust_tool_arguments(std::string_view name, core::json::Value arguments);

}  // namespace vexa::agent::harness
