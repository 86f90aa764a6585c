#include "vexa-server/src/mcp/json_rpc.hpp"

#include <utility>

namespace vexa::server::mcp_api {

namespace j = core::json;

const j::RecordOf<JsonRpcRequest>& json_record(std::type_identity<JsonRpcRequest>) {
  static const auto r = j::Record::of<JsonRpcRequest>("JsonRpcRequest", {
      j::field<&JsonRpcRequest::jsonrpc>("jsonrpc"),
      j::field<&JsonRpcRequest::id>("id"),
      j::required<&JsonRpcRequest::method>("method"),
      j::field<&JsonRpcRequest::params>("params"),
  }).positional();
  return r;
}

core::Result<JsonRpcRequest> read_request(const j::Value& body) {
  auto request = j::read_value<JsonRpcRequest>(body);
  if (!request) return core::fail(request.error().text_with_path(), core::ErrorKind::kInvalid);
  return std::move(*request);
}

j::Value rpc_result(j::Value id, j::Value result) {
  j::Object envelope;
  envelope.insert_or_assign("id", std::move(id));
  envelope.insert_or_assign("jsonrpc", "2.0");
  envelope.insert_or_assign("result", std::move(result));
  return envelope;
}

j::Value rpc_error(j::Value id, std::int64_t code, std::string_view message) {
  j::Object error;
  error.insert_or_assign("code", code);
  error.insert_or_assign("message", message);
  j::Object envelope;
  envelope.insert_or_assign("error", std::move(error));
  envelope.insert_or_assign("id", std::move(id));
  envelope.insert_or_assign("jsonrpc", "2.0");
  return envelope;
}

j::Value rpc_missing_tool_name(j::Value id) {
  return rpc_error(std::move(id), -32602, "tools/call 缺少工具名 params.name");
}

}  // namespace vexa::server::mcp_api
