#include "vexa-server/src/api/mcp_api.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/version.hpp"
#include "vexa-access/src/access.hpp"
#include "vexa-server/src/api/access_rules.hpp"
#include "vexa-server/src/mcp/executor.hpp"
#include "vexa-server/src/mcp/json_rpc.hpp"
#include "vexa-server/src/mcp/plugin_tools.hpp"
#include "vexa-server/src/mcp/tool_list.hpp"
#include "vexa-server/src/net/caller.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace j = core::json;

namespace {

constexpr std::string_view kProtocolVersion = "2025-03-26";
constexpr std::string_view kServerName = "orvanta";
constexpr std::string_view kInstructions =
    "你是 Orvanta 工业组态与监控服务端。原则：1) 现阶段严格只读现场设备，绝不向 PLC/ZENTRA 写入任何变量值；"
    "2) 需求模糊时先向用户澄清 1–3 个工艺边界问题，不凭空编造物流连线；"
    "3) 新建或修改画面先做 vexa_check（8 条拓扑规则 T1–T8 + 几何碰撞）；"
    "4) 绑点优先调用 vexa_auto_bind，遇到歧义候选先问用户；"
    "5) 点表改名/删除、报警规则修改等高影响改动先调用 vexa_plan_change 检查影响范围，用户确认后再调用 vexa_apply_plan 执行；"
    "6) 开发插件先读 vexa_plugin_spec，按 scaffold → validate → try → install（出计划，用户确认后 apply）的顺序做，插件同样不能往设备写值。";

// One tool of GET /api/mcp/info.
struct McpToolInfo {
  std::string name;
  std::string title;
  std::string category;
  bool read_only = false;
  bool requires_plan = false;
  std::string description;
};

const j::RecordOf<McpToolInfo>& json_record(std::type_identity<McpToolInfo>) {
  static const auto r =
      j::Record::of<McpToolInfo>("McpToolInfo", {
                                                    j::required<&McpToolInfo::name>("name"),
                                                    j::required<&McpToolInfo::title>("title"),
                                                    j::required<&McpToolInfo::category>("category"),
                                                    j::required<&McpToolInfo::read_only>("read_only"),
                                                    j::required<&McpToolInfo::requires_plan>("requires_plan"),
                                                    j::required<&McpToolInfo::description>("description"),
                                                });
  return r;
}

struct McpInfo {
  std::string server_name;
  std::string version;
  std::string protocol_version;
  std::string transport;
  std::string path;
  std::string default_listen;
  bool read_only_device = true;
  std::uint64_t tool_count = 0;
  std::uint64_t read_only_tool_count = 0;
  std::vector<McpToolInfo> tools;
};

const j::RecordOf<McpInfo>& json_record(std::type_identity<McpInfo>) {
  static const auto r =
      j::Record::of<McpInfo>("McpInfo", {
                                            j::required<&McpInfo::server_name>("server_name"),
                                            j::required<&McpInfo::version>("version"),
                                            j::required<&McpInfo::protocol_version>("protocol_version"),
                                            j::required<&McpInfo::transport>("transport"),
                                            j::required<&McpInfo::path>("path"),
                                            j::required<&McpInfo::default_listen>("default_listen"),
                                            j::required<&McpInfo::read_only_device>("read_only_device"),
                                            j::required<&McpInfo::tool_count>("tool_count"),
                                            j::required<&McpInfo::read_only_tool_count>("read_only_tool_count"),
                                            j::required<&McpInfo::tools>("tools"),
                                        });
  return r;
}

net::Response json_answer(int status, const j::Value& value) {
  return net::Response::json_text(status, j::to_compact(value, core::NumberForm::kApi));
}

// The plug-in side of `state`, as long as `state` lives: no count of its
// own, which every thread's requests would otherwise take in turn.
const std::shared_ptr<const mcp::PluginTools>& plugin_tools_of(const net::AppState& state) {
  static const std::shared_ptr<const mcp::PluginTools> unbuilt = mcp::unbuilt_plugin_tools();
  return state.plugin_tools ? state.plugin_tools : unbuilt;
}

std::vector<j::Value> tool_list(const net::AppState& state) { return mcp::mcp_tool_list(*plugin_tools_of(state)); }

const j::Value* string_at(const j::Value& v, std::string_view key) {
  const j::Value* m = v.find(key);
  return m != nullptr && m->kind() == j::Kind::kString ? m : nullptr;
}

std::string string_or(const j::Value& v, std::string_view key, std::string_view fallback) {
  const j::Value* m = string_at(v, key);
  return m != nullptr ? m->as_string() : std::string(fallback);
}

j::Value initialize_result(const j::Value& params) {
  j::Object tools;
  tools.insert_or_assign("listChanged", false);
  j::Object capabilities;
  capabilities.insert_or_assign("tools", std::move(tools));
  j::Object server;
  server.insert_or_assign("name", kServerName);
  server.insert_or_assign("version", core::kVersion);
  j::Object result;
  result.insert_or_assign("capabilities", std::move(capabilities));
  result.insert_or_assign("instructions", kInstructions);
  result.insert_or_assign("protocolVersion", string_or(params, "protocolVersion", kProtocolVersion));
  result.insert_or_assign("serverInfo", std::move(server));
  return result;
}

// The last tools/list answer of one thread, with the list text it was
// written from and the head that carries its id. Each thread keeps its own,
// so that answering takes no lock shared by the connections.
struct KeptListAnswer {
  std::shared_ptr<const std::string> list;
  std::string head;
  std::shared_ptr<const std::string> answer;
};

// The tools/list answer for `list` and `id`. A client that asks again with
// the same id before the list changes gets the bytes of the last answer,
// shared, without a copy of the list; the kept list is held, so a list
// written anew never passes for it.
net::Response list_answer_of(std::shared_ptr<const std::string> list, const j::Value& id) {
  thread_local KeptListAnswer kept;
  // Kept too, so that a head costs no allocation of its own.
  thread_local std::string head;
  head.clear();
  mcp::append_rpc_result_head(head, id);
  net::Response res = net::Response::json_text(net::kHttpOk, std::string());
  if (kept.list != list || kept.head != head) {
    auto answer = std::make_shared<std::string>();
    answer->reserve(head.size() + list->size() + 1);
    *answer += head;
    *answer += *list;
    *answer += '}';
    kept.list = std::move(list);
    kept.head = head;
    kept.answer = std::move(answer);
  }
  res.shared_body = kept.answer;
  return res;
}

// The refusal of a tool that the caller's role does not cover, as the
// route check words it; none when the tool may run. A name without a rule
// needs an admin.
std::optional<std::string> tool_refusal(const net::AppState& state, const access::Actor& actor, std::string_view tool) {
  if (!state.access || !state.access->enabled()) return std::nullopt;
  if (actor.kind == access::ActorKind::kNone) return std::string(kSignInFirst);
  const access::Role need = tool_need(tool).value_or(access::Role::kAdmin);
  if (access::covers(actor.role, need)) return std::nullopt;
  return refusal_text(actor.display_name, actor.role, need);
}

// The compact JSON-RPC answer of a tools/call.
asio::awaitable<std::string> call_result(net::AppState state, mcp::JsonRpcRequest request, bool local,
                                         const access::Actor& actor) {
  const j::Value* name = string_at(request.params, "name");
  const std::string_view trimmed = name != nullptr ? core::trim_unicode(name->as_string()) : std::string_view();
  if (trimmed.empty())
    co_return j::to_compact(mcp::rpc_missing_tool_name(std::move(*request.id)), core::NumberForm::kApi);
  std::string tool(trimmed);
  j::Value arguments{j::Object{}};
  // Moved, not copied: the arguments are most of a large call.
  if (request.params.kind() == j::Kind::kObject) {
    if (j::Value* given = request.params.as_object().find("arguments")) arguments = std::move(*given);
  }
  std::string lead = mcp::rpc_result_lead(*request.id);
  const std::size_t lead_size = lead.size();
  mcp::ToolReply reply;
  if (auto refused = tool_refusal(state, actor, tool)) {
    reply = mcp::error_reply(std::move(*refused));
  } else {
    reply =
        co_await mcp::call_tool_reply(std::move(state), std::move(tool), std::move(arguments), local, std::move(lead));
  }
  if (reply.escaped && reply.lead == lead_size) co_return mcp::finish_rpc_result(std::move(reply));
  std::string out;
  out.reserve(reply.text.size() + reply.text.size() / 8 + 128);
  mcp::append_rpc_result(out, *request.id, reply);
  co_return out;
}

// True when the Accept header asks for an event stream and not for JSON.
bool wants_event_stream_only(const net::Headers& headers) {
  bool stream = false;
  bool json = false;
  for (std::string_view accept : headers.get_all("accept")) {
    while (!accept.empty()) {
      const std::size_t comma = accept.find(',');
      std::string_view item = accept.substr(0, comma);
      accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
      item = core::trim_unicode(item.substr(0, item.find(';')));
      stream = stream || core::iequals_ascii(item, "text/event-stream");
      json = json || core::iequals_ascii(item, "application/json");
    }
  }
  return stream && !json;
}

McpToolInfo tool_info(const j::Value& tool) {
  McpToolInfo info;
  if (tool.kind() != j::Kind::kObject) {
    info.category = "其他";
    return info;
  }
  info.name = string_or(tool, "name", "");
  info.title = string_or(tool, "title", info.name);
  info.category = string_or(tool, "x_category", "其他");
  const j::Value* annotations = tool.find("annotations");
  const j::Value* read_only = annotations != nullptr ? annotations->find("readOnlyHint") : nullptr;
  info.read_only = read_only != nullptr && read_only->kind() == j::Kind::kBool && read_only->as_bool();
  info.requires_plan = info.name == "vexa_apply_plan" || info.name == "vexa_plan_change" ||
                       info.name == "vexa_plugin_toggle" || info.name == "vexa_plugin_install";
  info.description = string_or(tool, "description", "");
  return info;
}

}  // namespace

asio::awaitable<net::Response> handle_post(std::shared_ptr<const net::AppState> shared, net::Request req) {
  const net::AppState& state = *shared;
  using Read = core::Result<mcp::JsonRpcRequest>;
  auto read = net::read_json(req, [](std::string_view text) -> std::expected<Read, net::JsonFailure> {
    // Most bodies are a short request of one shape that needs no tree.
    if (auto plain = mcp::read_plain_request(text)) return Read(std::move(*plain));
    auto parsed = j::read_bytes<j::Value>(text);
    if (!parsed) {
      // Any value is welcome here, so every failure is one of the text itself.
      net::JsonFailure failure = net::json_failure(parsed.error());
      failure.kind = net::JsonFailure::Kind::kSyntax;
      return std::unexpected(std::move(failure));
    }
    // Nothing of the tree but the params outlives the read: the tool may
    // run long on what it was given.
    return mcp::take_request(*parsed);
  });
  if (!read) co_return std::move(read.error());
  std::string().swap(req.body);
  auto& request = *read;
  if (!request) {
    co_return json_answer(
        net::kHttpOk,
        mcp::rpc_error(nullptr, -32600, fmt::format("无效的 JSON-RPC 请求：{}", request.error().message())));
  }
  if (!request->id || request->method.starts_with("notifications/")) co_return net::Response::empty(net::kHttpAccepted);
  const std::string& method = request->method;
  if (method == "ping") co_return json_answer(net::kHttpOk, mcp::rpc_result(std::move(*request->id), j::Object{}));
  if (method == "initialize") {
    co_return json_answer(net::kHttpOk, mcp::rpc_result(std::move(*request->id), initialize_result(request->params)));
  }
  if (method == "tools/list") {
    // Between two changes of the plug-ins' tools the list written last is
    // answered at once; a change, or a side that cannot tell, has the lent
    // tools read from the plug-ins' settings file.
    const std::shared_ptr<const mcp::PluginTools>& plugins = plugin_tools_of(state);
    if (auto kept = mcp::current_tools_list_text(plugins)) co_return list_answer_of(std::move(kept), *request->id);
    auto list = [&plugins] { return mcp::mcp_tools_list_text(plugins); };
    std::shared_ptr<const std::string> text = co_await state.blocking.run(list);
    co_return list_answer_of(std::move(text), *request->id);
  }
  if (method == "tools/call") {
    const bool local = net::is_local_request(req.headers);
    co_return net::Response::json_text(net::kHttpOk,
                                       co_await call_result(state, std::move(*request), local, net::actor_of(req)));
  }
  co_return json_answer(net::kHttpOk,
                        mcp::rpc_error(std::move(*request->id), -32601, fmt::format("不支持的 MCP 方法：{}", method)));
}

net::Handler post_handler(const net::AppState& state) {
  return [shared = std::make_shared<const net::AppState>(state)](net::Request req) {
    return handle_post(shared, std::move(req));
  };
}

asio::awaitable<net::Response> handle_get(net::AppState state, net::Request req) {
  if (wants_event_stream_only(req.headers)) {
    co_return net::Response::method_not_allowed("POST");
  }
  const std::optional<net::SocketAddr> addr = state.server_addr->get();
  j::Object d;
  d.insert_or_assign("endpoint", addr ? fmt::format("http://{}/mcp", addr->to_string()) : std::string("/mcp"));
  d.insert_or_assign("method", "POST");
  d.insert_or_assign("name", kServerName);
  d.insert_or_assign("protocol", "MCP Streamable HTTP (JSON-RPC 2.0)");
  d.insert_or_assign("protocolVersion", kProtocolVersion);
  d.insert_or_assign("read_only_device", true);
  auto count = [&state] { return tool_list(state).size(); };
  const std::size_t tool_count = co_await state.blocking.run(count);
  d.insert_or_assign("tool_count", tool_count);
  d.insert_or_assign("version", core::kVersion);
  co_return json_answer(net::kHttpOk, d);
}

asio::awaitable<net::Response> info(net::AppState state, net::Request) {
  McpInfo answer;
  answer.server_name = kServerName;
  answer.version = core::kVersion;
  answer.protocol_version = kProtocolVersion;
  answer.transport = "streamable-http";
  answer.path = "/mcp";
  const std::optional<net::SocketAddr> addr = state.server_addr->get();
  answer.default_listen = addr ? addr->to_string() : std::string("127.0.0.1:8620");
  auto list = [&state] { return tool_list(state); };
  const std::vector<j::Value> tools = co_await state.blocking.run(list);
  for (const j::Value& tool : tools) {
    answer.tools.push_back(tool_info(tool));
    if (answer.tools.back().read_only) ++answer.read_only_tool_count;
  }
  answer.tool_count = answer.tools.size();
  co_return json_answer(net::kHttpOk, j::to_value(answer));
}

net::Router mcp_routes(const net::AppState& state) {
  net::Router table;
  table.get("/mcp/info", net::with_state(state, info));
  return table;
}

}  // namespace vexa::server::api
