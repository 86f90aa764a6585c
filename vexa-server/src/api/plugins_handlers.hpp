#pragma once

#include <type_traits>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The handlers of the plug-in routes, for the route table of plugins_api.
// Each reads the request, calls the plug-in host's operation (file work on
// `state.blocking`) and writes the answer.
namespace vexa::server::plugins_api {

// The body that switches a plug-in or a source on or off.
struct EnableReq {
  bool enabled = false;
};
const core::json::RecordOf<EnableReq>& json_record(std::type_identity<EnableReq>);

// Open to every caller.
asio::awaitable<Response> list(AppState state, Request req);
asio::awaitable<Response> detail(AppState state, Request req);
asio::awaitable<Response> ask_presets(AppState state, Request req);
asio::awaitable<Response> icon(AppState state, Request req);
asio::awaitable<Response> logs(AppState state, Request req);
asio::awaitable<Response> set_enabled(AppState state, Request req);
// A plug-in's page files (plugin_page_response), and its page's tool calls:
// a remote caller only of read-only tools, refused with
// api::local_only::plugin_ui_call(title) after the body is read.
asio::awaitable<Response> ui_index(AppState state, Request req);
asio::awaitable<Response> ui_file(AppState state, Request req);
asio::awaitable<Response> ui_call(AppState state, Request req);
// Refreshes the due sources first; `local_manageable` false for a remote caller.
asio::awaitable<Response> list_sources(AppState state, Request req);

// Local only: the body is read first, then a remote caller is refused
// with api::local_only::kPluginManage.
asio::awaitable<Response> plan(AppState state, Request req);
asio::awaitable<Response> apply(AppState state, Request req);
asio::awaitable<Response> upload(AppState state, Request req);
asio::awaitable<Response> lend_tool(AppState state, Request req);
// The local address of a converted plug-in's page, refused to a remote
// caller with api::local_only::kPluginUiUrl (after the UI tool is found).
asio::awaitable<Response> ui_url(AppState state, Request req);
// The download from a source (every failure 502) and the five source and
// local folder edits, each answering the source list.
asio::awaitable<Response> download(AppState state, Request req);
asio::awaitable<Response> add_source(AppState state, Request req);
asio::awaitable<Response> delete_source(AppState state, Request req);
asio::awaitable<Response> enable_source(AppState state, Request req);
asio::awaitable<Response> add_local_dir(AppState state, Request req);
asio::awaitable<Response> forget_local_dir(AppState state, Request req);

}  // namespace vexa::server::plugins_api
