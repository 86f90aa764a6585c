#pragma once

#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/net/app_state.hpp"

// The read-only built-in tools: the project queries, the screen reader, the
// design reference and the symbol gallery. Each takes the tool's `arguments`
// as sent (read leniently, mcp/arguments.hpp) and answers the JSON value of
// its answer, or the error that the executor turns into an error result.
// None takes the project write lock or changes a project file; file reads
// run on the state's blocking pool. Any thread; calls may overlap.
namespace vexa::server::mcp {

// {count, screens}: the screen list entries in screen id order. Error: the
// screen list cannot be read, "读取画面列表失败：{}".
asio::awaitable<core::Result<core::json::Value>> list_screens_tool(net::AppState state, core::json::Value arguments);

// {matched_count, read_only_device, tags, total_in_project}: the tags (and,
// on request, the runtime's system tags) that pass the filters `kind`,
// `keyword` and `used`, at most `limit` (1 to 500, default 120), joined with
// their live values, collect policies and references. Error: the tag table
// cannot be read, "读取点表失败：{}". May wait for one collection pass.
// Answers the pretty text of that value itself, escaped as the contents of a
// JSON string (the form in which the result carries it), after `out`.
asio::awaitable<core::Result<std::string>> tags_list_tool(net::AppState state, core::json::Value arguments,
                                                          std::string out);

// Makes, on the state's blocking pool and without waiting for it, what the
// tag list tool derives from the current project snapshot (its index and
// search, the items' texts under the configuration in force), so that the
// first call finds them made. Any thread.
void prepare_tags_list(const net::AppState& state);

// {active_screens, channels, default_channel_id, healths, read_only_device},
// after one collection pass while the runtime has not made one. Never fails.
asio::awaitable<core::Result<core::json::Value>> channels_tool(net::AppState state, core::json::Value arguments);

// The protocol catalogue (only the entries of `protocol` when it is given)
// with the fixed collect policy texts. Never fails.
asio::awaitable<core::Result<core::json::Value>> driver_reference_tool(net::AppState state,
                                                                       core::json::Value arguments);

// {geometry, screen, snapshot, symbols, topology} of the screen `id`.
// Errors: "缺少必填参数 id" (invalid), "找不到画面：{}" (not found),
// "读取画面失败：{}" with the causes. May wait for one collection pass.
asio::awaitable<core::Result<core::json::Value>> get_screen_tool(net::AppState state, core::json::Value arguments);

// The design reference document, unchanged.
asio::awaitable<core::Result<core::json::Value>> reference_tool(net::AppState state, core::json::Value arguments);

// {items, matched_count, [missed_count, missed_records,] total_builtin}: the
// gallery symbols that pass `kind` and `query`, and unless `include_misses`
// is false the recorded symbol misses in file order. Never fails.
asio::awaitable<core::Result<core::json::Value>> gallery_tool(net::AppState state, core::json::Value arguments);

// {geometry, missed_symbols, ok, screen_id, topology}: the design checks of
// the document in `screen` (any value present there is read as a draft, `id`
// then ignored) or of the stored screen `id` (a JSON string). Writes nothing.
// Errors: "解析草稿 screen JSON 失败：{}", "找不到画面：{}", "读取画面失败：{}",
// "必须提供 id 或 screen 参数之一".
asio::awaitable<core::Result<core::json::Value>> check_tool(net::AppState state, core::json::Value arguments);

// The binding report of the stored screen `id` against the tag table (and
// the gateway's variables with `include_zentra`). With `apply` the matched
// bindings are written under the project write lock (backup of the previous
// file, missing tag definitions added), followed by one collection pass when
// anything changed. Errors: "缺少必填参数 id", "找不到画面：{}", "读取画面失败：{}",
// "写入绑点失败：{}".
asio::awaitable<core::Result<core::json::Value>> auto_bind_tool(net::AppState state, core::json::Value arguments);

// {active_alarms, active_count, active_shelves, history_total,
// recent_history, rule_count, [rules,] shelved_count, unacked_count}: the
// runtime's active alarms and shelves in force, the newest `history_limit`
// (1 to 200, default 20) recovered alarms, and with `include_rules` the
// rules of alarms.json. Runs one collection pass first while the runtime has
// not evaluated its alarms yet. Never fails: an unreadable history page or
// rule file counts as empty.
asio::awaitable<core::Result<core::json::Value>> alarms_summary_tool(net::AppState state, core::json::Value arguments);

// {end_ms, series, series_count, start_ms}: the history series of `tags`
// over the window of resolve_history_window() (data_tools.hpp). Errors:
// "tags 必须为非空变量名数组" (invalid) before anything is read, "查询历史趋势失败：{}".
asio::awaitable<core::Result<core::json::Value>> history_query_tool(net::AppState state, core::json::Value arguments);

// The OEE report of `date`, `shift_id` and `screen_id` (texts, trimmed; a
// member that is not a string counts as not given), every object's keys in
// byte order. Runs one collection pass first while the runtime has not
// evaluated its alarms yet. Error: "查询 OEE 统计失败：{}".
asio::awaitable<core::Result<core::json::Value>> oee_summary_tool(net::AppState state, core::json::Value arguments);

// {count, items, read_only_device}: one immediate read of the named tags
// through the runtime; nothing is written to a device. Error: no usable
// name, "参数 tags 不能为空，请传入要单次只读采样的变量名数组".
asio::awaitable<core::Result<core::json::Value>> read_ondemand_tool(net::AppState state, core::json::Value arguments);

// The variables of a ZENTRA gateway (`zentra_url`, else the configured one),
// filtered by `keyword` and cut to `limit` (1 to 500, default 100). Only
// reads; never fails: an unreachable gateway answers `online` false.
asio::awaitable<core::Result<core::json::Value>> zentra_tags_tool(net::AppState state, core::json::Value arguments);

}  // namespace vexa::server::mcp
