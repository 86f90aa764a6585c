/*
 * Finds the tool behind a name and turns whatever it returns into one ToolReply. Tool functions
 * come in four shapes, and a template adapter for each gives them the common BuiltinTool
 * signature, so the table can hold plain function pointers. A call first tests for a plug-in name,
 * then searches the table, and ends in an error reply if neither fits. call_tool() takes the same
 * path and converts the reply to a JSON value at the end.
 */
#include "vexa-server/src/mcp/executor.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vexa-server/src/mcp/builtin_tools.hpp"
#include "vexa-server/src/mcp/plugin_tools.hpp"
#include "vexa-server/src/mcp/snapshot_tool.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"
#include "vexa-server/src/mcp/writing_tools.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

using BuiltinTool = asio::awaitable<ToolReply> (*)(net::AppState state, j::Value arguments, bool local,
                                                   std::string lead);

using ToolBody = asio::awaitable<core::Result<j::Value>> (*)(net::AppState state, j::Value arguments);

// A tool whose answer becomes the result text and whose error the error
// result, with the error's causes.
template <ToolBody Body>
asio::awaitable<ToolReply> answered(net::AppState state, j::Value arguments, bool, std::string) {
  // The caller's locality and the lead are dropped: these tools cannot see who calls, and their
  // text is left without a lead.
  const core::Result<j::Value> answer = co_await Body(std::move(state), std::move(arguments));
  if (!answer) co_return error_reply(answer.error().full());
  co_return text_reply(*answer, false);
}

using TextBody = asio::awaitable<core::Result<std::string>> (*)(net::AppState state, j::Value arguments,
                                                                std::string out);

// The same for a tool that writes its answer's text itself, escaped as the
// contents of a JSON string, after the lead.
template <TextBody Body>
asio::awaitable<ToolReply> written(net::AppState state, j::Value arguments, bool, std::string lead) {
  // Measured before the move below, since a moved-from string no longer has a dependable size.
  const std::size_t lead_size = lead.size();
  core::Result<std::string> answer = co_await Body(std::move(state), std::move(arguments), std::move(lead));
  if (!answer) co_return error_reply(answer.error().full());
  ToolReply reply;
  reply.text = std::move(*answer);
  reply.escaped = true;
  // Marks how many bytes at the front of the text are the caller's lead and not the tool's answer:
  // a lead of 40 bytes gives 40 here.
  reply.lead = lead_size;
  co_return reply;
}

using WholeTool = asio::awaitable<j::Value> (*)(net::AppState state, j::Value arguments);

// A tool that answers its whole result and does not ask who calls.
template <WholeTool Tool>
asio::awaitable<ToolReply> any_caller(net::AppState state, j::Value arguments, bool, std::string) {
  ToolReply reply;
  // The tool has built its complete result, errors included, so it goes into `whole` and nothing
  // is wrapped as text.
  reply.whole = co_await Tool(std::move(state), std::move(arguments));
  co_return reply;
}

using CallerTool = asio::awaitable<j::Value> (*)(net::AppState state, j::Value arguments, bool local);

// A tool that answers its whole result.
template <CallerTool Tool>
asio::awaitable<ToolReply> whole(net::AppState state, j::Value arguments, bool local, std::string) {
  ToolReply reply;
  // Unlike any_caller(), this passes `local` on, so the tool can answer differently for a caller
  // on this machine.
  reply.whole = co_await Tool(std::move(state), std::move(arguments), local);
  co_return reply;
}

// One row of the built-in table. A new tool needs a row with the adapter that fits its signature,
// and the array's fixed size has to grow with it.
struct BuiltinEntry {
  std::string_view name;
  BuiltinTool run;
};

// In catalogue order.
constexpr std::array<BuiltinEntry, 19> kBuiltins{{
    {"vexa_reference", answered<reference_tool>},
    {"vexa_gallery", answered<gallery_tool>},
    {"vexa_list_screens", answered<list_screens_tool>},
    {"vexa_get_screen", answered<get_screen_tool>},
    {"vexa_check", answered<check_tool>},
    {"vexa_zentra_tags", answered<zentra_tags_tool>},
    {"vexa_tags_list", written<tags_list_tool>},
    {"vexa_alarms_summary", answered<alarms_summary_tool>},
    {"vexa_history_query", answered<history_query_tool>},
    {"vexa_oee_summary", answered<oee_summary_tool>},
    {"vexa_driver_reference", answered<driver_reference_tool>},
    {"vexa_channels", answered<channels_tool>},
    {"vexa_read_ondemand", answered<read_ondemand_tool>},
    {"vexa_save_screen", any_caller<save_screen_tool>},
    {"vexa_patch_screen", any_caller<patch_screen_tool>},
    {"vexa_auto_bind", answered<auto_bind_tool>},
    {"vexa_snapshot", any_caller<snapshot_tool>},
    {"vexa_plan_change", whole<plan_change_tool>},
    {"vexa_apply_plan", whole<apply_plan_tool>},
}};

// A linear scan by exact name; null means no such built-in, which call_tool_reply() tests before
// it calls.
BuiltinTool find_builtin(std::string_view name) {
  for (const BuiltinEntry& e : kBuiltins) {
    if (e.name == name) return e.run;
  }
  return nullptr;
}

bool is_plugin_tool(std::string_view name) { return name.starts_with("vexa_plugin_") || name.starts_with("plugin__"); }

}  // namespace

asio::awaitable<ToolReply> call_tool_reply(net::AppState state, std::string name, j::Value arguments, bool local,
                                           std::string lead) {
  // Tested before the table, so a built-in whose name began with one of these prefixes could not
  // be reached.
  if (is_plugin_tool(name)) {
    // Taken out before `state` is moved into run(). This own reference also keeps the plug-in
    // tools alive until the awaited call ends.
    std::shared_ptr<const PluginTools> plugins = state.plugin_tools;
    // A state without plug-in tools still gets an object to run on, so these names are answered by
    // it and not by the unknown-tool error.
    if (!plugins) plugins = unbuilt_plugin_tools();
    ToolReply reply;
    reply.whole = co_await plugins->run(std::move(state), std::move(name), std::move(arguments), local);
    co_return reply;
  }
  if (const BuiltinTool run = find_builtin(name)) {
    co_return co_await run(std::move(state), std::move(arguments), local, std::move(lead));
  }
  // `name` is still whole here, because the one branch that moves it has already returned.
  co_return error_reply(fmt::format("未知的 MCP 工具：{}", name));
}

asio::awaitable<j::Value> call_tool(net::AppState state, std::string name, j::Value arguments, bool local) {
  // No lead is passed, so it is empty and a self-written text starts directly with the tool's
  // answer.
  co_return result_value(co_await call_tool_reply(std::move(state), std::move(name), std::move(arguments), local));
}

}  // namespace vexa::server::mcp
