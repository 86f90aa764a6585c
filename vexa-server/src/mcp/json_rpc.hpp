#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_document.hpp"

// The JSON-RPC 2.0 side of the MCP endpoint: the one request of a POST body
// and the envelopes that answer it. Pure functions; any thread.
namespace vexa::server::mcp {

// One request, read from an object or from the positional array
// ["2.0", id, method, params]. A null id counts as no id; `jsonrpc` must be
// a string when present but is not compared with "2.0".
struct JsonRpcRequest {
  std::string jsonrpc;
  std::optional<core::json::Value> id;
  std::string method;
  core::json::Value params;
};

const core::json::RecordOf<JsonRpcRequest>& json_record(std::type_identity<JsonRpcRequest>);

// The request held in `body`, or the reader's description of the first
// problem ("missing field `method`"), of kind kInvalid.
core::Result<JsonRpcRequest> read_request(const core::json::Value& body);
// The same, taking `params` out of `body` instead of copying it (the tool
// arguments can be most of a large request); `body` is left without them.
core::Result<JsonRpcRequest> take_request(core::json::Value& body);
// The request of the body text `body` when it has the plain shape most
// clients send: one object with the members `jsonrpc`, `id` and `method`
// (each at most once, `method` present) and `params` not at all, as an
// empty object, or as an object of a tool's `name` and `arguments` (each at
// most once; the arguments any JSON value of at most 64 KiB that is not too
// deep), its other strings printable ASCII without escapes, `id` such a
// string or an integer of at most 18 digits, and JSON white space between
// the tokens. Nothing for any other body, which the full reader then reads;
// a request read here equals the one take_request() reads from the parsed
// body.
std::optional<JsonRpcRequest> read_plain_request(std::string_view body);

// {"jsonrpc": "2.0", "id": id, "result": result}.
core::json::Value rpc_result(core::json::Value id, core::json::Value result);
// {"jsonrpc": "2.0", "id": id, "error": {"code": code, "message": message}}.
core::json::Value rpc_error(core::json::Value id, std::int64_t code, std::string_view message);
// Appends the compact text of rpc_result() up to its result:
// `{"id":<id>,"jsonrpc":"2.0","result":`; the caller writes the result and
// the closing brace.
void append_rpc_result_head(std::string& out, const core::json::Value& id);
// rpc_error() with -32602 "tools/call 缺少工具名 params.name".
core::json::Value rpc_missing_tool_name(core::json::Value id);

}  // namespace vexa::server::mcp
