#pragma once

#include <optional>
#include <string>

#include "vexa-core/src/json_value.hpp"

// The page address a plug-in's UI tool answers. Pure; any thread.
namespace vexa::plugins::registry {

// The first local web address in an MCP tool result: the `text` strings of
// its `content` items in order, then its `structuredContent` as compact JSON,
// each searched left to right for "http". A candidate ends at white space, a
// quote or backquote, a bracket, "。", "」", "）" or "，", loses trailing
// ".", "," and ";", and is taken when it parses as an http or https URL
// without user information whose host is this machine
// (core::is_loopback_host_name()). A rejected candidate is not searched
// again. Gives the URL in its normalised form, or none.
std::optional<std::string> ui_url_from_tool_result(const core::json::Value& result);

}  // namespace vexa::plugins::registry
