#include "vexa-server/src/mcp/json_rpc.hpp"

#include <utility>

#include "vexa-core/src/json_writer.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

const j::RecordOf<JsonRpcRequest>& json_record(std::type_identity<JsonRpcRequest>) {
  static const auto r = j::Record::of<JsonRpcRequest>("JsonRpcRequest",
                                                      {
                                                          j::field<&JsonRpcRequest::jsonrpc>("jsonrpc"),
                                                          j::field<&JsonRpcRequest::id>("id"),
                                                          j::required<&JsonRpcRequest::method>("method"),
                                                          j::field<&JsonRpcRequest::params>("params"),
                                                      })
                            .positional();
  return r;
}

core::Result<JsonRpcRequest> read_request(const j::Value& body) {
  auto request = j::read_value<JsonRpcRequest>(body);
  if (!request) return core::fail(request.error().text_with_path(), core::ErrorKind::kInvalid);
  return std::move(*request);
}

namespace {

// Where `params` lies in a request: the member of an object, the fourth
// element of the positional form.
j::Value* params_in(j::Value& body) {
  if (body.kind() == j::Kind::kObject) return body.as_object().find("params");
  if (body.kind() == j::Kind::kArray && body.as_array().size() >= 4) return &body.as_array()[3];
  return nullptr;
}

}  // namespace

core::Result<JsonRpcRequest> take_request(j::Value& body) {
  j::Value* slot = params_in(body);
  // `params` may be any value: reading the request without it finds the
  // same problems, and it goes into the request as it was.
  j::Value params;
  if (slot != nullptr) params = std::exchange(*slot, j::Value());
  auto request = read_request(body);
  if (!request) return request;
  request->params = std::move(params);
  return request;
}

j::Value rpc_result(j::Value id, j::Value result) {
  j::Object envelope;
  envelope.insert_or_assign("id", std::move(id));
  envelope.insert_or_assign("jsonrpc", "2.0");
  envelope.insert_or_assign("result", std::move(result));
  return envelope;
}

void append_rpc_result_head(std::string& out, const j::Value& id) {
  out += R"({"id":)";
  {
    j::TextWriter w(out, j::Layout::kCompact, core::NumberForm::kApi);
    w.value(id);
  }
  out += R"(,"jsonrpc":"2.0","result":)";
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

}  // namespace vexa::server::mcp
