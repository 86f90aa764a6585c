#include <string>
#include <type_traits>
#include <utility>

#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/api/plugins_handlers.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/plugins/driver_aim.hpp"
#include "vexa-server/src/plugins/page_bridge.hpp"
#include "vexa-server/src/plugins/plugin_page.hpp"

namespace vexa::server::api {

namespace {

namespace json = core::json;

struct UiCallReq {
  std::string tool;
  json::Value arguments;
};

const json::RecordOf<UiCallReq>& json_record(std::type_identity<UiCallReq>) {
  static const auto r = json::Record::of<UiCallReq>(
      "UiCallReq", {json::required<&UiCallReq::tool>("tool"), json::field<&UiCallReq::arguments>("arguments")});
  return r;
}

std::string id_of(const net::Request& req) { return std::string(req.param("id").value_or("")); }

// A refused page file answers its error's message as plain text, or
// nothing when the message is empty.
net::Response page_reply(core::Result<plugins::PageFile> file) {
  if (!file) {
    const int status = api::status_of(file.error().kind());
    if (file.error().message().empty()) return net::Response::empty(status);
    return net::Response::text(status, file.error().message());
  }
  net::Response res;
  res.status = net::kHttpOk;
  res.headers.set("content-type", std::string(file->content_type));
  res.headers.set("content-security-policy", std::string(plugins::kPagePolicy));
  res.headers.set("x-content-type-options", "nosniff");
  res.headers.set("cache-control", "no-cache");
  res.headers.set("referrer-policy", "no-referrer");
  res.body = std::move(file->bytes);
  return res;
}

asio::awaitable<net::Response> page(const net::AppState& state, std::string id, std::string path) {
  auto file = co_await state.blocking.run(
      [&state, &id, &path] { return plugins::plugin_page_response(*state.plugins, id, path); });
  co_return page_reply(std::move(file));
}

// {"ok": true, "result": the tool's result}.
std::string call_answer(const json::Value& result) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("ok");
  w.boolean(true);
  w.key("result");
  w.value(result);
  w.end_object();
  return out;
}

std::string url_answer(const std::string& url) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("url");
  w.string(url);
  w.end_object();
  return out;
}

}  // namespace

asio::awaitable<net::Response> ui_index(net::AppState state, net::Request req) {
  co_return co_await page(state, id_of(req), "");
}

asio::awaitable<net::Response> ui_file(net::AppState state, net::Request req) {
  co_return co_await page(state, id_of(req), std::string(req.param("path").value_or("")));
}

asio::awaitable<net::Response> ui_call(net::AppState state, net::Request req) {
  auto body = net::read_json_body<UiCallReq>(req);
  if (!body) co_return std::move(body.error());
  const std::string id = id_of(req);
  core::Result<plugins::PageTool> tool = co_await state.blocking.run(
      [&state, &id, &body] { return plugins::find_page_tool(*state.plugins, id, body->tool); });
  if (!tool) co_return api::error_reply(tool.error());
  if (!tool->read_only && !net::is_local_request(req.headers)) {
    co_return api::error_reply(refusal(plugin_ui_call(tool->title)));
  }
  core::Result<json::Value> arguments =
      co_await plugins::aim_tool_call(state.plugins, state.blocking, state.runtime, id, body->tool,
                                      std::move(body->arguments), net::is_local_request(req.headers));
  if (!arguments) co_return api::error_reply(arguments.error());
  core::Result<json::Value> result =
      co_await plugins::call_page_tool(state.plugins, id, std::move(body->tool), std::move(*arguments));
  if (!result) co_return api::error_reply(result.error());
  co_return net::Response::json_text(net::kHttpOk, call_answer(*result));
}

asio::awaitable<net::Response> ui_url(net::AppState state, net::Request req) {
  const std::string id = id_of(req);
  core::Result<plugins::UiTool> ui =
      co_await state.blocking.run([&state, &id] { return plugins::find_ui_tool(*state.plugins, id); });
  if (!ui) co_return api::error_reply(ui.error());
  if (!net::is_local_request(req.headers)) {
    co_return api::error_reply(refusal(kPluginUiUrl));
  }
  core::Result<std::string> url = co_await plugins::ask_ui_url(state.plugins, id, std::move(*ui));
  if (!url) co_return api::error_reply(url.error());
  co_return net::Response::json_text(net::kHttpOk, url_answer(*url));
}

}  // namespace vexa::server::api
