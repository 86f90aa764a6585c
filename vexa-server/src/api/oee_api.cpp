#include "vexa-server/src/api/oee_api.hpp"

#include <map>
#include <set>
#include <string_view>
#include <memory>
#include <utility>

#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/oee_step.hpp"
#include "vexa-collect/src/reload.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/views/oee_summary_value.hpp"
#include "vexa-server/src/api/op_reply.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"

namespace vexa::server::api {

namespace json = core::json;

const json::RecordOf<OeeTagInfo>& json_record(std::type_identity<OeeTagInfo>) {
  using T = OeeTagInfo;
  static const auto r = json::Record::of<T>("OeeTagInfo", {
                                                              json::required<&T::name>("name"),
                                                              json::required<&T::desc>("desc"),
                                                              json::required<&T::unit>("unit"),
                                                          });
  return r;
}

const json::RecordOf<OeeConfigView>& json_record(std::type_identity<OeeConfigView>) {
  using V = OeeConfigView;
  static const auto r = json::Record::of<V>("OeeConfigView", {
                                                                 json::required<&V::config>("config"),
                                                                 json::required<&V::tags>("tags"),
                                                                 json::field<&V::config_error>("config_error"),
                                                                 json::required<&V::read_only>("read_only"),
                                                             });
  return r;
}

std::expected<OeeSummaryQuery, net::Response> parse_summary_query(const net::Request& req) {
  const QueryReader reader(req);
  OeeSummaryQuery q;
  const std::pair<std::string_view, std::optional<std::string>*> keys[] = {
      {"date", &q.date}, {"shift_id", &q.shift_id}, {"screen_id", &q.screen_id}};
  for (const auto& [key, slot] : keys) {
    auto value = reader.text(key);
    if (!value) return std::unexpected(std::move(value.error()));
    *slot = std::move(*value);
  }
  return q;
}

std::vector<OeeScreenEntry> screen_entries(std::span<const model::EquipmentOeeConfig> equipments,
                                           const core::Result<std::vector<model::ScreenSummary>>& screens) {
  std::map<std::string, std::uint64_t, std::less<>> counts;
  for (const model::EquipmentOeeConfig& eq : equipments) {
    if (eq.enabled) ++counts[eq.screen_id];
  }
  std::vector<OeeScreenEntry> out;
  std::set<std::string_view> listed;
  if (screens) {
    for (const model::ScreenSummary& s : *screens) {
      const auto found = counts.find(s.id);
      out.push_back({s.id, s.title, found == counts.end() ? 0 : found->second});
      listed.insert(s.id);
    }
  }
  // Only the listed screens are known to exist: with no list every counted
  // screen is shown as deleted.
  for (const auto& [id, count] : counts) {
    if (!listed.contains(id)) out.push_back({id, id + std::string(kDeletedScreenSuffix), count});
  }
  return out;
}

namespace {

json::Value screen_value(OeeScreenEntry e) {
  json::Object v;
  v.insert_or_assign("id", std::move(e.id));
  v.insert_or_assign("title", std::move(e.title));
  v.insert_or_assign("equipment_count", e.equipment_count);
  return v;
}

asio::awaitable<net::Response> summary(net::AppState state, net::Request req) {
  auto q = parse_summary_query(req);
  if (!q) co_return std::move(q.error());
  co_await collect::runtime::ensure_first_cycle(state.runtime);
  auto report = co_await collect::runtime::oee_report(state.runtime, q->date, q->shift_id, q->screen_id);
  if (!report) co_return api::error_reply(report.error());
  collect::Runtime& rt = *state.runtime;
  const std::shared_ptr<const net::ProjectStore> store = state.project;
  auto gather = [&rt, &store] {
    const std::optional<model::OeeProjectConfig> config = collect::runtime::reload_oee_config(rt);
    const std::vector<model::EquipmentOeeConfig> none;
    return screen_entries(config ? config->equipments : none, project::list_screens(*store));
  };
  std::vector<OeeScreenEntry> entries = co_await state.blocking.run(gather);
  json::Value value = views::summary_to_value(std::move(*report));
  json::Array screens;
  screens.reserve(entries.size());
  for (OeeScreenEntry& e : entries) screens.push_back(screen_value(std::move(e)));
  json::Object& body = value.as_object();
  body.insert_or_assign("screens", std::move(screens));
  if (auto error = collect::runtime::oee_config_error(rt)) body.insert_or_assign("config_error", std::move(*error));
  co_return net::Response::json_text(net::kHttpOk, json::to_compact(value, core::NumberForm::kApi));
}

std::vector<OeeTagInfo> tag_infos(const core::Result<std::vector<model::TagDef>>& tags) {
  std::vector<OeeTagInfo> out;
  if (!tags) return out;
  for (const model::TagDef& t : *tags) out.push_back({t.name, t.desc, t.unit});
  return out;
}

asio::awaitable<net::Response> get_config(net::AppState state, net::Request) {
  const std::shared_ptr<const net::ProjectStore> store = state.project;
  auto load = [&store]() -> core::Result<OeeConfigView> {
    auto config = project::load_oee_config(*store);
    if (!config) return core::fail(std::move(config.error()));
    OeeConfigView view;
    view.config = std::move(*config);
    view.tags = tag_infos(project::load_tags(*store));
    return view;
  };
  auto view = co_await state.blocking.run(load);
  if (!view) co_return api::error_reply(view.error());
  view->config_error = collect::runtime::oee_config_error(*state.runtime);
  co_return api::json_reply(net::kHttpOk, *view);
}

asio::awaitable<net::Response> put_config(net::AppState state, net::Request req) {
  auto config = net::read_json_body<model::OeeProjectConfig>(req);
  if (!config) co_return std::move(config.error());
  project::change::ReplaceOeeConfig change{std::move(*config)};
  auto saved = co_await follow_up::apply(state, std::move(change));
  if (!saved) co_return api::op_error_reply(saved.error());
  co_return api::json_reply(net::kHttpOk, *saved);
}

asio::awaitable<net::Response> seed(net::AppState state, net::Request) {
  project::change::SeedOeeEquipments change{};
  auto seeded = co_await follow_up::apply(state, std::move(change));
  if (!seeded) co_return api::op_error_reply(seeded.error());
  co_return api::json_reply(net::kHttpOk, *seeded);
}

}  // namespace

net::Router oee_routes(const net::AppState& state) {
  net::Router table;
  table.get("/oee/summary", net::with_state(state, summary))
      .get("/oee/config", net::with_state(state, get_config))
      .put("/oee/config", net::with_state(state, put_config))
      .post("/oee/seed", net::with_state(state, seed), kNoBody);
  return table;
}

}  // namespace vexa::server::api
