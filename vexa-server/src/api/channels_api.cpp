#include "vexa-server/src/api/channels_api.hpp"

#include "vexa-collect/src/channel_mode.hpp"
#include "vexa-collect/src/channel_probe.hpp"
#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/protocol_catalog.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-project/src/driver_protocols.hpp"
#include "vexa-core/version.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-server/src/api/op_reply.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace {

namespace json = core::json;

net::Response channel_refusal(const project::OpError& error) {
  return api::op_error_reply(error, ErrorBodyOrder::kByKey);
}

net::Response json_object(json::Object body) {
  return net::Response::json_text(net::kHttpOk, json::to_compact(json::Value(std::move(body))));
}

// The effective channels, their addresses' passwords and secret parameters
// masked as in every other view of the channels.
json::Value channel_list(const model::CollectConfig& config, const project::DriverProtocols& drivers) {
  json::Array channels;
  for (model::ChannelConfig& c : model::effective_channels(config)) {
    channels.push_back(model::channel_config_to_value(project::masked_channel_view(std::move(c), drivers)));
  }
  return json::Value(std::move(channels));
}

std::string channels_view(collect::Runtime& rt) {
  const model::CollectConfig config = collect::runtime::collect_config(rt);
  collect::ChannelsView view;
  for (model::ChannelConfig& c : model::effective_channels(config)) {
    view.channels.push_back(project::masked_channel_view(std::move(c), collect::plugins_of(rt)));
  }
  view.healths = collect::runtime::channel_healths(rt, config, collect::runtime::collect_policies(rt, config));
  view.protocols = collect::protocol_catalog(collect::plugins_of(rt));
  view.default_channel_id = model::default_channel_id(config);
  return collect::write_channels_view(view);
}

// The channels' health with the project's collect policies, worked out on
// the blocking pool (the project's files are checked for it).
asio::awaitable<json::Value> healths_now(const net::AppState& state) {
  collect::Runtime& rt = *state.runtime;
  auto healths = [&rt] { return collect::channel_healths_to_value(collect::runtime::channel_healths(rt)); };
  co_return co_await state.blocking.run(healths);
}

asio::awaitable<net::Response> upsert(net::AppState state, model::ChannelConfig channel) {
  project::change::UpsertChannel change{std::move(channel)};
  auto saved = co_await follow_up::write(state, std::move(change));
  if (!saved) co_return channel_refusal(saved.error());
  // The masks ask the plug-in host, which reads its settings file.
  const collect::PluginHost& host = collect::plugins_of(*state.runtime);
  auto masked = [&host, &saved] {
    json::Object shown;
    shown.insert_or_assign("channel",
                           model::channel_config_to_value(project::masked_channel_view(saved->channel, host)));
    shown.insert_or_assign("channels", channel_list(saved->config, host));
    return shown;
  };
  json::Object body = co_await state.blocking.run(masked);
  body.insert_or_assign("healths", co_await healths_now(state));
  body.insert_or_assign("read_only", json::Value(true));
  co_return json_object(std::move(body));
}

}  // namespace

asio::awaitable<net::Response> list_channels(net::AppState state) {
  co_await collect::runtime::ensure_first_cycle(state.runtime);
  collect::Runtime& rt = *state.runtime;
  auto build = [&rt] { return channels_view(rt); };
  std::string body = co_await state.blocking.run(build);
  co_return net::Response::json_text(net::kHttpOk, std::move(body));
}

asio::awaitable<net::Response> probe_channel(net::AppState state, net::Request req) {
  std::string id(req.param("id").value_or(""));
  // The next page of the driver's browse, after the one an earlier probe
  // answered with this continuation.
  auto continuation = QueryReader(req).text("continuation");
  if (!continuation) co_return std::move(continuation.error());
  collect::ProbeContext ctx{follow_up::collect_in_force(state), collect::plugins_of(*state.runtime), state.blocking,
                            std::string(core::kVersion)};
  auto probed = co_await collect::probe_channel(std::move(ctx), std::move(id), std::move(*continuation));
  if (!probed) co_return channel_refusal(probed.error());
  co_return net::Response::json_text(net::kHttpOk, collect::write_probe_result(*probed));
}

asio::awaitable<net::Response> create_channel(net::AppState state, net::Request req) {
  auto channel = net::read_json_body<model::ChannelConfig>(req);
  if (!channel) co_return std::move(channel.error());
  co_return co_await upsert(std::move(state), std::move(*channel));
}

asio::awaitable<net::Response> update_channel(net::AppState state, net::Request req) {
  auto channel = net::read_json_body<model::ChannelConfig>(req);
  if (!channel) co_return std::move(channel.error());
  channel->id = std::string(req.param("id").value_or(""));
  co_return co_await upsert(std::move(state), std::move(*channel));
}

asio::awaitable<net::Response> delete_channel(net::AppState state, net::Request req) {
  auto force = QueryReader(req).flag("force");
  if (!force) co_return std::move(force.error());
  std::string id(req.param("id").value_or(""));
  const bool forced = force->value_or(false);
  project::change::DeleteChannel change{id, forced};
  auto saved = co_await follow_up::write(state, std::move(change));
  if (!saved) co_return channel_refusal(saved.error());
  const collect::PluginHost& host = collect::plugins_of(*state.runtime);
  auto listed = [&host, &saved] { return channel_list(*saved, host); };
  json::Object body;
  body.insert_or_assign("channels", co_await state.blocking.run(listed));
  body.insert_or_assign("deleted", json::Value(std::move(id)));
  body.insert_or_assign("healths", co_await healths_now(state));
  co_return json_object(std::move(body));
}

net::Router channels_routes(const net::AppState& state) {
  net::Router table;
  table
      .get("/channels",
           net::with_state(state, [](net::AppState s, net::Request) { return list_channels(std::move(s)); }))
      .post("/channels", net::with_state(state, create_channel))
      .put("/channels/{id}", net::with_state(state, update_channel))
      .del("/channels/{id}", net::with_state(state, delete_channel))
      .post("/channels/{id}/probe", net::with_state(state, probe_channel), kNoBody);
  return table;
}

}  // namespace vexa::server::api
