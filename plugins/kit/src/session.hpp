#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_value.hpp"

// The stdio MCP session of a driver plug-in program: JSON-RPC 2.0, one
// compact JSON message a line on standard input (requests of the host) and
// standard output (the answers). The host sends one request at a time and
// waits for its answer, so the session serves the lines in order on the
// calling thread.
namespace vexa::driver_kit {

namespace json = core::json;

// What a tool call answers: the text of its one text item and whether the
// tool failed ("isError" true).
struct ToolResult {
  std::string text;
  bool is_error = false;
};

// A tool result whose text is `record` written as compact JSON, the form in
// which the host reads a driver's answers.
template <typename T>
ToolResult json_result(const T& record) {
  return ToolResult{json::to_compact(record), false};
}

// A failed call: `message` (a Chinese text for the person or the AI client
// that made the call) with "isError" true.
ToolResult tool_error(std::string message);

// One tool as tools/list announces it.
struct ToolSpec {
  std::string name;
  std::string title;        // left out when empty
  std::string description;  // left out when empty
  // The JSON schema of the call's arguments (an object schema).
  json::Value input_schema;
  // Announced as "readOnlyHint"; the host lends only read-only tools.
  bool read_only = true;
};

// Serves one call; `arguments` is the call's "arguments" member ({} when the
// call has none). It runs on the session's thread and may block.
using ToolHandler = std::function<ToolResult(const json::Value& arguments)>;

// The handler that reads the arguments into request record R first; a
// refused read answers tool_error("参数不对：" + the reader's text).
template <typename R>
ToolHandler typed_handler(std::function<ToolResult(const R&)> serve) {
  return [serve = std::move(serve)](const json::Value& arguments) -> ToolResult {
    auto request = json::read_value<R>(arguments);
    if (!request) return tool_error("参数不对：" + request.error().text_with_path());
    return serve(*request);
  };
}

// Who the program is, as initialize answers it.
struct ServerInfo {
  std::string name;
  std::string version;
  std::string instructions;  // left out when empty
  // How many calls the program serves at once; more than 1 is announced as
  // "capabilities.experimental.concurrentCalls", and the host then sends up
  // to that many requests before their answers came.
  std::size_t concurrent_calls = 1;
};

// The protocol version answered when the host asks for one this session
// does not know.
inline constexpr std::string_view kProtocolVersion = "2025-03-26";

class Session {
 public:
  explicit Session(ServerInfo info);

  // Registers a tool; tools are listed in the order they were added. A name
  // that is already registered is a programming fault (asserted).
  void add_tool(ToolSpec spec, ToolHandler handler);

  // The answer line (compact JSON, no line feed) to one input line, or none
  // when the line needs no answer (blank lines, notifications, answers).
  // Malformed input is answered with the JSON-RPC errors -32700 and -32600,
  // unknown methods with -32601, bad tools/call params and unknown tools
  // with -32602; an exception out of a handler with -32603.
  std::optional<std::string> handle_line(std::string_view line);

  // Serves `in` line by line until its end, writing each answer and a line
  // feed to `out` and flushing it. Returns the program's exit code (0).
  int serve(std::istream& in, std::ostream& out);

 private:
  struct Entry {
    ToolSpec spec;
    ToolHandler handler;
  };

  json::Value dispatch(const std::string& method, const json::Value* params, json::Value& error);
  json::Value initialize(const json::Value* params) const;
  json::Value list_tools() const;
  json::Value call_tool(const json::Value* params, json::Value& error);

  // constant after the tools are added
  ServerInfo info_;
  std::vector<Entry> tools_;
};

}  // namespace vexa::driver_kit
