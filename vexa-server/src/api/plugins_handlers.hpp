#pragma once

#include <type_traits>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The handlers of the plug-in routes, for the plug-in route table.
// Each reads the request, calls the plug-in host's operation (file work on
// `state.blocking`) and writes the answer.
namespace vexa::server::api {

// The body that switches a plug-in or a source on or off.
struct EnableReq {
  bool enabled = false;
};
const core::json::RecordOf<EnableReq>& json_record(std::type_identity<EnableReq>);

// Open to every caller.
asio::awaitable<net::Response> list(net::AppState state, net::Request req);
asio::awaitable<net::Response> detail(net::AppState state, net::Request req);
asio::awaitable<net::Response> ask_presets(net::AppState state, net::Request req);
asio::awaitable<net::Response> icon(net::AppState state, net::Request req);
asio::awaitable<net::Response> logs(net::AppState state, net::Request req);
asio::awaitable<net::Response> set_enabled(net::AppState state, net::Request req);
// A plug-in's page files (plugin_page_response), and its page's tool calls:
// a remote caller only of read-only tools, refused with
// api::plugin_ui_call(title) after the body is read.
asio::awaitable<net::Response> ui_index(net::AppState state, net::Request req);
asio::awaitable<net::Response> ui_file(net::AppState state, net::Request req);
asio::awaitable<net::Response> ui_call(net::AppState state, net::Request req);
// Refreshes the due sources first; `local_manageable` false for a remote caller.
asio::awaitable<net::Response> list_sources(net::AppState state, net::Request req);

// Local only: the body is read first, then a remote caller is refused
// with api::kPluginManage.
asio::awaitable<net::Response> plan(net::AppState state, net::Request req);
asio::awaitable<net::Response> apply(net::AppState state, net::Request req);
asio::awaitable<net::Response> upload(net::AppState state, net::Request req);
asio::awaitable<net::Response> lend_tool(net::AppState state, net::Request req);
// The local address of a converted plug-in's page, refused to a remote
// caller with api::kPluginUiUrl (after the UI tool is found).
asio::awaitable<net::Response> ui_url(net::AppState state, net::Request req);
// The download from a source (every failure 502) and the five source and
// local folder edits, each answering the source list.
asio::awaitable<net::Response> download(net::AppState state, net::Request req);
asio::awaitable<net::Response> add_source(net::AppState state, net::Request req);
asio::awaitable<net::Response> delete_source(net::AppState state, net::Request req);
asio::awaitable<net::Response> enable_source(net::AppState state, net::Request req);
asio::awaitable<net::Response> add_local_dir(net::AppState state, net::Request req);
asio::awaitable<net::Response> forget_local_dir(net::AppState state, net::Request req);

}  // namespace vexa::server::api
