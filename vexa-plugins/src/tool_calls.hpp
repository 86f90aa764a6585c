#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/lending.hpp"
#include "vexa-plugins/src/session.hpp"

// Calling the tools of plug-in programs, and lending them to AI clients
// under the names "plugin__<id>__<tool>".
namespace vexa::plugins::host {

// A call past its limit kills the program, so a tool that hangs would let
// any caller restart its plug-in at will. After such a call the tool is not
// sent to the program for kHungToolQuiet with the same connection
// parameters (the "params" member of its arguments, as a driver channel's
// calls carry them), so one channel's dead device holds back only that
// channel's calls; each further call of it in a row that runs past its limit
// doubles that, up to kHungToolQuietMax. A call of it that the program
// answers (a JSON-RPC error too) ends the count.
inline constexpr std::chrono::seconds kHungToolQuiet{10};
inline constexpr std::chrono::seconds kHungToolQuietMax{60};

// What a hold-back after a time-out is kept under: the tool's name, and
// for arguments with a "params" member a line feed and that member as
// compact JSON. hold_key_of_text() gives the same for the arguments' JSON
// text written with its objects in key order.
std::string hold_key(std::string_view tool, const core::json::Value& arguments);
std::string hold_key_of_text(std::string_view tool, std::string_view arguments);

// Runs `tool` of plug-in `id` with `arguments` (sent as they are) and
// answers the program's "result" with its texts capped by result_text().
// The call holds the plug-in's session lock for its checks and the start of
// the program only; the request then goes out beside the other calls in
// flight (CallsInFlight: as many at once as the program announced, else one
// after another). A plug-in without a live program is started first once
// its retry time has come. `time_limit` covers only the request, not the
// wait for the lock, the start or a free call; one too large to represent
// means none. When the conversation breaks, or the limit passes on a
// program that serves one call at a time or no longer answers a ping within
// 2 s, the program is killed, the end of its run recorded (note_exit()) and
// its session dropped, so the supervisor restarts it; a program that serves
// calls at once and still answers keeps running and only this call fails
// ("插件「{name}」调用 {tool} 超时（{ms} 毫秒）"). A JSON-RPC error of the
// program keeps it running. A limit that passed also holds the tool back
// for these connection parameters (kHungToolQuiet, hold_key(); "[本体] 工具
// {tool} 调用超时，{s} 秒内不再调用" is logged). Errors, in the order they are checked (name is the manifest's
// `name`):
//   kNotFound "没有装插件「{id}」";
//   kGone     "插件「{id}」说明书损坏";
//   kNotFound "插件「{name}」没有声明工具「{tool}」" (own manifests);
//   kInvalid  "工具「{tool}」看起来是往设备写值，已隐藏（架构决策 D02 只读）" (the UI
//             tool of a converted manifest with a write-like name);
//   kUnavailable "插件「{name}」已停用" (a settings file that does not read
//             switches nothing off, but then only a running program is called);
//   kUnavailable "插件「{name}」的工具 {tool} 上次调用超时，{s} 秒内不再调用（免得反复重启插件）"
//             (see kHungToolQuiet; nothing is started or sent);
//   kUnavailable "插件设置文件读不出来，先不启动插件「{name}」";
//   kUnavailable "插件「{name}」正在故障恢复，{s} 秒后自动重试（最近错误：{error}）";
//   kPeer     "插件「{name}」启动失败：{cause}";
//   kNotFound "插件「{name}」没有工具「{tool}」（或被隐藏了）" (converted manifests);
//   kPeer     "插件返回错误：{message}" (the program's JSON-RPC error);
//   kPeer     "插件「{name}」调用失败：{error}（已安排自动重启）";
//   kPeer     "插件「{name}」调用 {tool} 超时（{ms} 毫秒），已重启插件".
// Runs on the host's I/O executor; file work goes to the host's pool.
asio::awaitable<core::Result<core::json::Value>> call_tool(std::shared_ptr<PluginHost> host, std::string id,
                                                           std::string tool, core::json::Value arguments,
                                                           std::chrono::nanoseconds time_limit);

// The params of a tools/call of `tool` whose arguments are the JSON text
// `arguments`: the compact text that call_tool() writes for them when
// `arguments` is itself compact with its objects in key order.
std::string tool_call_params(std::string_view arguments, std::string_view tool);

// call_tool() with the arguments written already (as for
// tool_call_params()): the same checks, errors and handling of the
// program, and the result as the program wrote it, not parsed, its texts
// capped as result_text() caps them.
asio::awaitable<core::Result<ResultText>> call_tool_text(std::shared_ptr<PluginHost> host, std::string id,
                                                         std::string tool, std::shared_ptr<const std::string> arguments,
                                                         std::chrono::nanoseconds time_limit);

// The lent tools of every enabled plug-in with a manifest, in id order, each
// plug-in's in the order of its reported tools (lend_tools()). The tools of
// a program that has ended stay listed. Reads `.settings.json` (an
// unreadable file counts as empty); blocks on the file system. Never fails.
std::vector<ExposedTool> exposed_tools(const PluginHost& host);

// Whether exposed_tools() holds `tool` of `id` (names compared byte for
// byte). Blocks on the file system.
bool plugin_exposes_tool(const PluginHost& host, std::string_view id, std::string_view tool);
// plugin_exposes_tool() over the host's current_settings(): on the calling
// I/O thread while `.settings.json` is unchanged since the last read. A
// file that does not read is left to plugin_exposes_tool() on the host's
// blocking pool, which warns of it.
asio::awaitable<bool> exposes_tool(std::shared_ptr<PluginHost> host, std::string id, std::string tool);
// exposes_tool() and, when it holds, call_tool(), both under one read of the
// settings file (a change after it reaches the next call): none when the
// tool is not lent now, else what call_tool() answers.
asio::awaitable<std::optional<core::Result<core::json::Value>>> call_lent_tool(std::shared_ptr<PluginHost> host,
                                                                               std::string id, std::string tool,
                                                                               core::json::Value arguments,
                                                                               std::chrono::nanoseconds time_limit);

// Records a person's lending choice for `tool` of `id`: true lends, false
// withholds, none removes the override so that the tool's own hint holds
// again. The tool must be declared by an own manifest, or reported by the
// program of a converted one. Errors: kNotFound "没有装插件「{id}」",
// kNotFound "插件「{id}」没有工具「{tool}」" (also for a broken plug-in), the
// save's error (the file unchanged). Blocks on the file system.
core::Result<void> set_tool_lent(const PluginHost& host, std::string_view id, std::string_view tool,
                                 std::optional<bool> lent);

}  // namespace vexa::plugins::host
