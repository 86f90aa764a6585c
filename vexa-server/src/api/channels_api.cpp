#include "vexa-server/src/api/channels_api.hpp"

#include "vexa-collect/src/channel_delete.hpp"
#include "vexa-collect/src/channel_mode.hpp"
#include "vexa-collect/src/channel_probe.hpp"
#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/channel_upsert.hpp"
#include "vexa-collect/src/protocol_catalog.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-model/src/collect_secrets.hpp"
#include "vexa-core/version.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::channels {

namespace {

// The store's last installed snapshot, read without looking at the files:
// for a handler that checked them on the blocking pool just before (every
// write of the store installs its own snapshot, so what it reads later
// still sees every write made under the project write lock).
class CheckedSource final : public project::ProjectSource {
 public:
  explicit CheckedSource(const ProjectStore& store) : store_(store) {}
  std::shared_ptr<const project::ProjectSnapshot> snapshot() const override { return store_.current(); }

 private:
  const ProjectStore& store_;
};

Response reply(collect::ChannelAnswer answer) { return Response::json_text(answer.status, std::move(answer.body)); }

std::string channels_view(collect::Runtime& rt) {
  const model::CollectConfig config = collect::runtime::collect_config(rt);
  collect::ChannelsView view;
  for (model::ChannelConfig& c : model::effective_channels(config)) view.channels.push_back(model::masked_channel(std::move(c)));
  view.healths = collect::runtime::channel_healths(rt, config, collect::runtime::collect_policies(rt, config));
  view.protocols = collect::protocol_catalog(collect::plugins_of(rt));
  view.default_channel_id = model::default_channel_id(config);
  return collect::write_channels_view(view);
}

asio::awaitable<Response> upsert(AppState state, model::ChannelConfig channel) {
  collect::LiveCollectRuntime runtime(state.runtime);
  const collect::PluginHost& host = collect::plugins_of(*state.runtime);
  collect::ChannelAnswer answer = co_await collect::upsert_channel(runtime, host, *state.write_lock, std::move(channel));
  co_return reply(std::move(answer));
}

}  // namespace

asio::awaitable<Response> list_channels(AppState state) {
  co_await collect::runtime::ensure_first_cycle(state.runtime);
  collect::Runtime& rt = *state.runtime;
  auto build = [&rt] { return channels_view(rt); };
  std::string body = co_await state.blocking.run(build);
  co_return Response::json_text(200, std::move(body));
}

asio::awaitable<Response> probe_channel(AppState state, Request req) {
  std::string id(req.param("id").value_or(""));
  const collect::LiveCollectRuntime runtime(state.runtime);
  collect::ProbeContext ctx{runtime, collect::plugins_of(*state.runtime), state.blocking, std::string(core::kVersion)};
  collect::ChannelAnswer answer = co_await collect::probe_channel(std::move(ctx), std::move(id));
  co_return reply(std::move(answer));
}

asio::awaitable<Response> create_channel(AppState state, Request req) {
  auto channel = read_json_body<model::ChannelConfig>(req);
  if (!channel) co_return std::move(channel.error());
  co_return co_await upsert(std::move(state), std::move(*channel));
}

asio::awaitable<Response> update_channel(AppState state, Request req) {
  auto channel = read_json_body<model::ChannelConfig>(req);
  if (!channel) co_return std::move(channel.error());
  channel->id = std::string(req.param("id").value_or(""));
  co_return co_await upsert(std::move(state), std::move(*channel));
}

asio::awaitable<Response> delete_channel(AppState state, Request req) {
  auto force = api::QueryReader(req).flag("force");
  if (!force) co_return std::move(force.error());
  std::string id(req.param("id").value_or(""));
  collect::LiveCollectRuntime runtime(state.runtime);
  const ProjectStore& store = *state.project;
  auto check = [&store] { (void)store.snapshot(); };
  co_await state.blocking.run(check);
  const CheckedSource project(store);
  const bool forced = force->value_or(false);
  collect::ChannelAnswer answer =
      co_await collect::delete_channel(runtime, project, *state.write_lock, std::move(id), forced);
  co_return reply(std::move(answer));
}

Router routes(const AppState& state) {
  Router table;
  table
      .get("/channels", with_state(state, [](AppState s, Request) { return list_channels(std::move(s)); }))
      .post("/channels", with_state(state, create_channel))
      .put("/channels/{id}", with_state(state, update_channel))
      .del("/channels/{id}", with_state(state, delete_channel))
      .post("/channels/{id}/probe", with_state(state, probe_channel));
  return table;
}

}  // namespace vexa::server::channels
