#include "vexa-server/src/api/datasource_api.hpp"

#include "vexa-collect/src/channel_probe.hpp"
#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/zentra_heartbeat.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-project/src/driver_protocols.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/op_reply.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace {

namespace json = core::json;

// The address under test: the body's when it names one, else the one in
// force.
std::string address_to_test(const net::AppState& state, std::optional<std::string> given) {
  if (given) return std::move(*given);
  return collect::runtime::collect_config(*state.runtime).zentra_url;
}

}  // namespace

std::string datasource_settings_view(const model::CollectConfig& config) {
  std::string out;
  json::TextWriter w(out, json::Layout::kCompact, core::NumberForm::kApi);
  w.begin_object();
  w.key("config");
  w.begin_object();
  w.key("mode");
  json::Codec<model::SourceMode>::write(w, config.mode);
  w.key("zentra_url");
  w.string(config.zentra_url);
  w.key("poll_interval_ms");
  w.integer(config.poll_interval_ms);
  model::write_channel_list(w, config.channels);
  w.end_object();
  w.key("read_only");
  w.boolean(true);
  w.end_object();
  return out;
}

std::string write_gateway_overview(const collect::GatewayOverview& o) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("configured");
  w.boolean(o.configured);
  w.key("online");
  w.boolean(o.online);
  for (const auto& [key, value] : {std::pair<std::string_view, const std::string*>{"base_url", &o.base_url},
                                   {"version", &o.version},
                                   {"time", &o.time},
                                   {"message", &o.message}}) {
    w.key(key);
    w.string(*value);
  }
  w.key("tag_count");
  w.integer(o.tag_count);
  collect::write_external_tags(w, o.tags);
  w.end_object();
  return out;
}

std::expected<std::optional<std::string>, net::Response> read_zentra_url_body(const net::Request& req) {
  if (!req.headers.contains("content-type")) return std::optional<std::string>();
  auto body = net::read_json_body<collect::ProbeReq>(req);
  if (!body) return std::unexpected(std::move(body.error()));
  return std::move(body->zentra_url);
}

asio::awaitable<net::Response> get_datasource(net::AppState state) {
  // The masks ask the plug-in host, which reads its settings file.
  const collect::Runtime& rt = *state.runtime;
  auto view = [&rt] {
    return datasource_settings_view(
        project::masked_collect_view(collect::runtime::collect_config(rt), collect::plugins_of(rt)));
  };
  co_return net::Response::json_text(net::kHttpOk, co_await state.blocking.run(view));
}

asio::awaitable<net::Response> probe_datasource(net::AppState state, net::Request req) {
  auto given = read_zentra_url_body(req);
  if (!given) co_return std::move(given.error());
  std::string address = address_to_test(state, std::move(*given));
  const collect::GatewayOverview overview = co_await collect::zentra_overview(std::move(address), state.blocking);
  co_return net::Response::json_text(net::kHttpOk, write_gateway_overview(overview));
}

asio::awaitable<net::Response> update_datasource(net::AppState state, net::Request req) {
  auto config = net::read_json_body<model::CollectConfig>(req);
  if (!config) co_return std::move(config.error());
  project::change::SaveCollectConfig change{std::move(*config)};
  auto saved = co_await follow_up::write(state, std::move(change));
  if (!saved) co_return op_error_reply(saved.error());
  const collect::Runtime& rt = *state.runtime;
  auto view = [&rt, &saved] {
    return model::write_datasource_view(project::masked_collect_view(std::move(*saved), collect::plugins_of(rt)));
  };
  co_return net::Response::json_text(net::kHttpOk, co_await state.blocking.run(view));
}

asio::awaitable<net::Response> datasource_heartbeat(net::AppState state, net::Request req) {
  auto given = read_zentra_url_body(req);
  if (!given) co_return std::move(given.error());
  std::string address = address_to_test(state, std::move(*given));
  const collect::HeartbeatView view = co_await collect::zentra_heartbeat_view(std::move(address), state.blocking);
  co_return json_reply(net::kHttpOk, view);
}

net::Router datasource_routes(const net::AppState& state) {
  net::Router table;
  table
      .get("/datasource",
           net::with_state(state, [](net::AppState s, net::Request) { return get_datasource(std::move(s)); }))
      .put("/datasource", net::with_state(state, update_datasource))
      .post("/datasource/probe", net::with_state(state, probe_datasource))
      .post("/datasource/heartbeat", net::with_state(state, datasource_heartbeat));
  return table;
}

}  // namespace vexa::server::api
