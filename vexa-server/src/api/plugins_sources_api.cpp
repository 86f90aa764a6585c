#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/api/plugins_handlers.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/plugins/sources.hpp"

namespace vexa::server::api {

namespace json = core::json;

const json::RecordOf<EnableReq>& json_record(std::type_identity<EnableReq>) {
  static const auto r =
      json::Record::of<EnableReq>("EnableReq", {json::required<&EnableReq::enabled>("enabled")}).positional();
  return r;
}

namespace {

struct DownloadReq {
  std::string source;
  std::string id;
};

struct AddSourceReq {
  std::string name;
  std::string url;
};

// The folder of both the add-local and the forget-local call.
struct ForgetDirReq {
  std::string path;
};

const json::RecordOf<DownloadReq>& json_record(std::type_identity<DownloadReq>) {
  static const auto r = json::Record::of<DownloadReq>("DownloadReq", {json::required<&DownloadReq::source>("source"),
                                                                      json::required<&DownloadReq::id>("id")})
                            .positional();
  return r;
}

const json::RecordOf<AddSourceReq>& json_record(std::type_identity<AddSourceReq>) {
  static const auto r = json::Record::of<AddSourceReq>("AddSourceReq", {json::field<&AddSourceReq::name>("name"),
                                                                        json::required<&AddSourceReq::url>("url")})
                            .positional();
  return r;
}

const json::RecordOf<ForgetDirReq>& json_record(std::type_identity<ForgetDirReq>) {
  static const auto r =
      json::Record::of<ForgetDirReq>("ForgetDirReq", {json::required<&ForgetDirReq::path>("path")}).positional();
  return r;
}

net::Response refused() { return api::error_reply(refusal(api::kPluginManage)); }

net::Response value_reply(const json::Value& value) {
  return net::Response::json_text(net::kHttpOk, json::to_compact(value));
}

std::string sid_of(const net::Request& req) { return std::string(req.param("sid").value_or("")); }

asio::awaitable<net::Response> edit_reply(const net::AppState& state, plugins::SourceEdit change) {
  core::Result<json::Value> list = co_await plugins::edit_sources(state, std::move(change));
  if (!list) co_return api::error_reply(list.error());
  co_return value_reply(*list);
}

// A local caller's edit: the body is read first, then a remote caller is
// refused, then `Body` becomes the change.
template <typename Body>
asio::awaitable<net::Response> edit_with_body(const net::AppState& state, const net::Request& req,
                                              plugins::SourceEdit (*make)(Body, std::string sid)) {
  auto body = net::read_json_body<Body>(req);
  if (!body) co_return std::move(body.error());
  if (!net::is_local_request(req.headers)) co_return refused();
  plugins::SourceEdit change = make(std::move(*body), sid_of(req));
  co_return co_await edit_reply(state, std::move(change));
}

plugins::SourceEdit add_source_edit(AddSourceReq b, std::string) {
  return plugins::AddSource{std::move(b.name), std::move(b.url)};
}
plugins::SourceEdit switch_edit(EnableReq b, std::string sid) {
  return plugins::SwitchSource{std::move(sid), b.enabled};
}
plugins::SourceEdit add_folder_edit(ForgetDirReq b, std::string) { return plugins::AddFolder{std::move(b.path)}; }
plugins::SourceEdit forget_folder_edit(ForgetDirReq b, std::string) { return plugins::ForgetFolder{std::move(b.path)}; }

}  // namespace

asio::awaitable<net::Response> list_sources(net::AppState state, net::Request req) {
  auto refresh = QueryReader(req).flag("refresh");
  if (!refresh) co_return std::move(refresh.error());
  const bool local = net::is_local_request(req.headers);
  co_return value_reply(co_await plugins::refreshed_source_list(state, refresh->value_or(false), local));
}

asio::awaitable<net::Response> download(net::AppState state, net::Request req) {
  auto body = net::read_json_body<DownloadReq>(req);
  if (!body) co_return std::move(body.error());
  if (!net::is_local_request(req.headers)) co_return refused();
  core::Result<json::Value> stored =
      co_await plugins::download_from_source(state, std::move(body->source), std::move(body->id));
  if (!stored) co_return api::error_reply(stored.error());
  co_return value_reply(*stored);
}

asio::awaitable<net::Response> add_source(net::AppState state, net::Request req) {
  co_return co_await edit_with_body<AddSourceReq>(state, req, add_source_edit);
}

asio::awaitable<net::Response> delete_source(net::AppState state, net::Request req) {
  if (!net::is_local_request(req.headers)) co_return refused();
  plugins::SourceEdit change = plugins::RemoveSource{sid_of(req)};
  co_return co_await edit_reply(state, std::move(change));
}

asio::awaitable<net::Response> enable_source(net::AppState state, net::Request req) {
  co_return co_await edit_with_body<EnableReq>(state, req, switch_edit);
}

asio::awaitable<net::Response> add_local_dir(net::AppState state, net::Request req) {
  co_return co_await edit_with_body<ForgetDirReq>(state, req, add_folder_edit);
}

asio::awaitable<net::Response> forget_local_dir(net::AppState state, net::Request req) {
  co_return co_await edit_with_body<ForgetDirReq>(state, req, forget_folder_edit);
}

}  // namespace vexa::server::api
