#include "plugins/kit/src/session.hpp"

#include <cassert>
#include <exception>
#include <istream>
#include <ostream>
#include <utility>

#include "vexa-core/src/json_reader.hpp"

namespace vexa::driver_kit {
namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

// The protocol versions whose tool conversation this session speaks; the
// host asks for the first.
constexpr std::string_view kKnownVersions[] = {"2025-03-26", "2024-11-05", "2025-06-18"};

json::Value rpc_error(int code, std::string message) {
  json::Object e;
  e.insert_or_assign("code", code);
  e.insert_or_assign("message", std::move(message));
  return e;
}

std::string envelope(json::Value id, const char* member, json::Value body) {
  json::Object m;
  m.insert_or_assign("id", std::move(id));
  m.insert_or_assign("jsonrpc", "2.0");
  m.insert_or_assign(member, std::move(body));
  return json::to_compact(json::Value(std::move(m)));
}

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// An id of a request: a string or an integer (JSON-RPC 2.0).
bool usable_id(const json::Value& id) {
  return id.kind() == json::Kind::kString || id.kind() == json::Kind::kUnsigned || id.kind() == json::Kind::kSigned;
}

}  // namespace

ToolResult tool_error(std::string message) { return ToolResult{std::move(message), true}; }

Session::Session(ServerInfo info) : info_(std::move(info)) {}

void Session::add_tool(ToolSpec spec, ToolHandler handler) {
  for ([[maybe_unused]] const Entry& e : tools_) assert(e.spec.name != spec.name && "a tool is registered once");
  tools_.push_back(Entry{std::move(spec), std::move(handler)});
}

std::optional<std::string> Session::handle_line(std::string_view line) {
  line = trimmed(line);
  if (line.empty()) return std::nullopt;
  auto message = json::parse_value(line, json::Form::kBytes);
  if (!message) return envelope(nullptr, "error", rpc_error(kParseError, "Parse error: " + message.error().text()));
  if (message->kind() != json::Kind::kObject) {
    return envelope(nullptr, "error", rpc_error(kInvalidRequest, "Invalid Request"));
  }
  const json::Value* method = message->find("method");
  const json::Value* id = message->find("id");
  // Answers (no method) and notifications (no id) are not answered.
  if (method == nullptr || id == nullptr) return std::nullopt;
  if (method->kind() != json::Kind::kString || !usable_id(*id)) {
    return envelope(usable_id(*id) ? *id : json::Value(nullptr), "error",
                    rpc_error(kInvalidRequest, "Invalid Request"));
  }
  json::Value error;
  json::Value result;
  try {
    result = dispatch(method->as_string(), message->find("params"), error);
  } catch (const std::exception& e) {
    error = rpc_error(kInternalError, std::string("Internal error: ") + e.what());
  }
  if (!error.is_null()) return envelope(*id, "error", std::move(error));
  return envelope(*id, "result", std::move(result));
}

int Session::serve(std::istream& in, std::ostream& out) {
  for (std::string line; std::getline(in, line);) {
    if (auto answer = handle_line(line)) {
      *answer += '\n';
      out.write(answer->data(), static_cast<std::streamsize>(answer->size()));
      out.flush();
    }
  }
  return 0;
}

json::Value Session::dispatch(const std::string& method, const json::Value* params, json::Value& error) {
  if (method == "initialize") return initialize(params);
  if (method == "ping") return json::Object();
  if (method == "tools/list") return list_tools();
  if (method == "tools/call") return call_tool(params, error);
  error = rpc_error(kMethodNotFound, "Method not found: " + method);
  return nullptr;
}

json::Value Session::initialize(const json::Value* params) const {
  std::string version(kProtocolVersion);
  if (const json::Value* asked = params == nullptr ? nullptr : params->find("protocolVersion");
      asked != nullptr && asked->kind() == json::Kind::kString) {
    for (std::string_view known : kKnownVersions) {
      if (asked->as_string() == known) version = known;
    }
  }
  json::Object tools;
  tools.insert_or_assign("listChanged", false);
  json::Object capabilities;
  if (info_.concurrent_calls > 1) {
    json::Object experimental;
    experimental.insert_or_assign("concurrentCalls", static_cast<std::uint64_t>(info_.concurrent_calls));
    capabilities.insert_or_assign("experimental", std::move(experimental));
  }
  capabilities.insert_or_assign("tools", std::move(tools));
  json::Object server;
  server.insert_or_assign("name", info_.name);
  server.insert_or_assign("version", info_.version);
  json::Object result;
  result.insert_or_assign("capabilities", std::move(capabilities));
  if (!info_.instructions.empty()) result.insert_or_assign("instructions", info_.instructions);
  result.insert_or_assign("protocolVersion", std::move(version));
  result.insert_or_assign("serverInfo", std::move(server));
  return result;
}

json::Value Session::list_tools() const {
  json::Array list;
  for (const Entry& e : tools_) {
    json::Object annotations;
    annotations.insert_or_assign("readOnlyHint", e.spec.read_only);
    json::Object tool;
    tool.insert_or_assign("annotations", std::move(annotations));
    if (!e.spec.description.empty()) tool.insert_or_assign("description", e.spec.description);
    tool.insert_or_assign("inputSchema",
                          e.spec.input_schema.is_null() ? json::Value(json::Object()) : e.spec.input_schema);
    tool.insert_or_assign("name", e.spec.name);
    if (!e.spec.title.empty()) tool.insert_or_assign("title", e.spec.title);
    list.emplace_back(std::move(tool));
  }
  json::Object result;
  result.insert_or_assign("tools", std::move(list));
  return result;
}

json::Value Session::call_tool(const json::Value* params, json::Value& error) {
  const json::Value* name = params == nullptr ? nullptr : params->find("name");
  if (name == nullptr || name->kind() != json::Kind::kString) {
    error = rpc_error(kInvalidParams, "Invalid params: tools/call needs a tool name");
    return nullptr;
  }
  const Entry* entry = nullptr;
  for (const Entry& e : tools_) {
    if (e.spec.name == name->as_string()) entry = &e;
  }
  if (entry == nullptr) {
    error = rpc_error(kInvalidParams, "Unknown tool: " + name->as_string());
    return nullptr;
  }
  static const json::Value kNoArguments{json::Object()};
  const json::Value* arguments = params->find("arguments");
  ToolResult answer = entry->handler(arguments == nullptr ? kNoArguments : *arguments);
  json::Object item;
  item.insert_or_assign("text", std::move(answer.text));
  item.insert_or_assign("type", "text");
  json::Object result;
  result.insert_or_assign("content", json::Array{json::Value(std::move(item))});
  result.insert_or_assign("isError", answer.is_error);
  return result;
}

}  // namespace vexa::driver_kit
