#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/json_value.hpp"

// The one shape of every MCP tool answer:
// {"content": [{"type": "text", "text": <text>}], "isError": bool}.
// Pure functions; any thread.
namespace vexa::server::mcp {

// The text is `answer` itself when it is a JSON string, else its pretty JSON
// (two spaces, keys in byte order, shortest floats, non-finite ones null).
core::json::Value tool_result(const core::json::Value& answer, bool is_error);
// tool_result({"error": message}, true).
core::json::Value tool_error(std::string_view message);
core::json::Value tool_error_owned(std::string message);

// A tool result on its way to the caller: the text of a text result, written
// once by the tool, or a whole result value that a tool gave as it is.
struct ToolReply {
  std::string text;
  bool is_error = false;
  bool escaped = false;  // `text` is written as the contents of a JSON string already
  // Escaped text only: `text` begins with this many bytes that are not part
  // of it, the lead that its caller asked it to begin with.
  std::size_t lead = 0;
  std::optional<core::json::Value> whole;  // set: the result itself; text and is_error unused

  // The text without its lead.
  std::string_view own_text() const { return std::string_view(text).substr(lead); }
};

// The reply of tool_result(answer, is_error), its text written already.
ToolReply text_reply(const core::json::Value& answer, bool is_error);
// The reply of tool_error_owned(message).
ToolReply error_reply(std::string message);
// The result value of `reply`, the same as tool_result() makes of its text.
core::json::Value result_value(ToolReply reply);
// Appends the compact JSON-RPC answer {"id": id, "jsonrpc": "2.0",
// "result": <result_value(reply)>}, byte for byte what the value would print.
void append_rpc_result(std::string& out, const core::json::Value& id, const ToolReply& reply);
// What append_rpc_result() writes before the text of an escaped reply.
std::string rpc_result_lead(const core::json::Value& id);
// The answer of append_rpc_result() to an escaped `reply` whose text begins
// with rpc_result_lead() of the request's id: `reply`'s text, completed.
std::string finish_rpc_result(ToolReply reply);

}  // namespace vexa::server::mcp
