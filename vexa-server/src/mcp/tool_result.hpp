#pragma once

#include <string>
#include <string_view>

#include "vexa-core/src/json_value.hpp"

// The one shape of every MCP tool answer:
// {"content": [{"type": "text", "text": <text>}], "isError": bool}.
// Pure functions; any thread.
namespace vexa::server::mcp_api {

// The text is `answer` itself when it is a JSON string, else its pretty JSON
// (two spaces, keys in byte order, shortest floats, non-finite ones null).
core::json::Value tool_result(const core::json::Value& answer, bool is_error);
// tool_result({"error": message}, true).
core::json::Value tool_error(std::string_view message);
core::json::Value tool_error_owned(std::string message);

}  // namespace vexa::server::mcp_api
