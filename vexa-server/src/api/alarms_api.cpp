#include "vexa-server/src/api/alarms_api.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vexa-alarm/src/alarm_json.hpp"
#include "vexa-alarm/src/alarm_text.hpp"
#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/reload.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-server/src/api/alarm_rules_api.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/net/caller.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/views/store_fallbacks.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_snapshot.hpp"

namespace vexa::server::api {

namespace engine = alarm::engine;

const core::json::RecordOf<AckReq>& json_record(std::type_identity<AckReq>) {
  namespace json = core::json;
  static const auto r = json::Record::of<AckReq>("AckReq",
                                                 {
                                                     json::field<&AckReq::ack_by>("ack_by"),
                                                     json::field<&AckReq::note>("note"),
                                                 })
                            .positional();
  return r;
}

const core::json::RecordOf<ShelveReq>& json_record(std::type_identity<ShelveReq>) {
  namespace json = core::json;
  static const auto r = json::Record::of<ShelveReq>("ShelveReq",
                                                    {
                                                        json::required<&ShelveReq::duration_min>("duration_min"),
                                                        json::field<&ShelveReq::shelved_by>("shelved_by"),
                                                        json::field<&ShelveReq::reason>("reason"),
                                                    })
                            .positional();
  return r;
}

const core::json::RecordOf<ActiveAlarmsView>& json_record(std::type_identity<ActiveAlarmsView>) {
  namespace json = core::json;
  using V = ActiveAlarmsView;
  static const auto r = json::Record::of<V>("ActiveAlarmsView", {
                                                                    json::required<&V::alarms>("alarms"),
                                                                    json::required<&V::shelves>("shelves"),
                                                                    json::required<&V::summary>("summary"),
                                                                    json::field<&V::rules_error>("rules_error"),
                                                                    json::required<&V::read_only>("read_only"),
                                                                    json::field<&V::degraded>("degraded"),
                                                                });
  return r;
}

const core::json::RecordOf<AlarmHistoryPage>& json_record(std::type_identity<AlarmHistoryPage>) {
  namespace json = core::json;
  using P = AlarmHistoryPage;
  static const auto r = json::Record::of<P>("AlarmHistoryPage", {
                                                                    json::required<&P::items>("items"),
                                                                    json::required<&P::total>("total"),
                                                                    json::required<&P::read_only>("read_only"),
                                                                    json::field<&P::degraded>("degraded"),
                                                                });
  return r;
}

namespace {

struct AckAllResult {
  std::uint64_t acknowledged = 0;
};

struct UnshelveResult {
  bool existed = false;
  std::string rule_id;
};

const core::json::RecordOf<AckAllResult>& json_record(std::type_identity<AckAllResult>) {
  static const auto r = core::json::Record::of<AckAllResult>(
      "AckAllResult", {
                          core::json::required<&AckAllResult::acknowledged>("acknowledged"),
                      });
  return r;
}

const core::json::RecordOf<UnshelveResult>& json_record(std::type_identity<UnshelveResult>) {
  static const auto r = core::json::Record::of<UnshelveResult>(
      "UnshelveResult", {
                            core::json::required<&UnshelveResult::existed>("existed"),
                            core::json::required<&UnshelveResult::rule_id>("rule_id"),
                        });
  return r;
}

// The optional acknowledgement body: without a Content-Type header nothing
// is read, whatever the request carries. The texts come back cleaned. With
// access on, the acknowledgement names the signed-in caller whatever the
// body says; the note stays the caller's.
std::expected<AckReq, net::Response> read_ack(const net::Request& req) {
  AckReq ack;
  if (req.headers.contains("content-type")) {
    auto body = net::read_json_body<AckReq>(req);
    if (!body) return std::unexpected(std::move(body.error()));
    ack = std::move(*body);
  }
  if (const access::Actor& actor = net::actor_of(req); actor.kind != access::ActorKind::kNone) {
    ack.ack_by = actor.display_name;
  }
  ack.ack_by = engine::operator_text(ack.ack_by);
  ack.note = engine::operator_text(ack.note);
  return ack;
}

std::int64_t now_ms(const collect::Runtime& rt) { return core::unix_ms(rt.clock.system()); }

// `error` answered as a failure of `kind`, whatever kind the store gave it.
net::Response failure(core::ErrorKind kind, core::Error error) { return api::error_reply(error.with_kind(kind)); }

// The warning of the alarm store's fallback, if it runs on one.
std::optional<std::string> alarm_store_degraded(const net::AppState& state) {
  const views::StoreFallback* fallback = views::fallback_of(state, "alarms");
  if (fallback == nullptr) return std::nullopt;
  return fallback->message;
}

// The refusal of an acknowledgement or shelve that would be lost at the
// next start: the alarm store runs in memory.
std::optional<net::Response> refuse_unkept_write(const net::AppState& state) {
  const views::StoreFallback* fallback = views::fallback_of(state, "alarms");
  if (fallback == nullptr) return std::nullopt;
  return api::error_reply(views::alarm_write_refused(*fallback));
}

}  // namespace

asio::awaitable<net::Response> list_active(net::AppState state) {
  if (!state.runtime->alarms_primed.load()) co_await collect::runtime::collect_now(state.runtime);
  const collect::Runtime& rt = *state.runtime;
  ActiveAlarmsView view;
  view.alarms = collect::runtime::active_alarms(rt);
  view.shelves = collect::runtime::active_shelves(rt);
  view.summary = views::summarize(view.alarms);
  view.summary.shelved = view.shelves.size();
  view.summary.history_total = collect::runtime::alarm_history_total(rt);
  const net::ProjectStore& store = *state.project;
  auto count_rules = [&store]() -> std::uint64_t {
    const auto snap = store.snapshot();
    const auto& rules = snap->alarm_rules();
    return rules ? rules->size() : 0;
  };
  view.summary.rule_total = co_await state.blocking.run(count_rules);
  view.rules_error = collect::runtime::alarm_rules_error(rt);
  view.degraded = alarm_store_degraded(state);
  co_return api::json_reply(net::kHttpOk, view);
}

asio::awaitable<net::Response> list_history(net::AppState state, net::Request req) {
  const QueryReader query(req);
  auto limit = query.u64("limit");
  if (!limit) co_return std::move(limit.error());
  auto offset = query.u64("offset");
  if (!offset) co_return std::move(offset.error());
  auto start_ms = query.i64("start_ms");
  if (!start_ms) co_return std::move(start_ms.error());
  auto end_ms = query.i64("end_ms");
  if (!end_ms) co_return std::move(end_ms.error());

  const std::uint64_t rows = std::clamp<std::uint64_t>(limit->value_or(kDefaultHistoryLimit), 1, kMaxHistoryLimit);
  // Offsets beyond the signed range skip every row anyway.
  const std::uint64_t skip = std::min<std::uint64_t>(offset->value_or(0), INT64_MAX);
  auto page_query = [&](engine::AlarmEngine& e) {
    return e.store().query_history(*start_ms, *end_ms, static_cast<std::int64_t>(rows),
                                   static_cast<std::int64_t>(skip));
  };
  auto page = co_await state.runtime->alarms.run(page_query);
  if (!page) co_return failure(core::ErrorKind::kInternal, page.error());
  AlarmHistoryPage answer;
  answer.items = std::move(*page);
  answer.total = collect::runtime::alarm_history_total(*state.runtime);
  answer.degraded = alarm_store_degraded(state);
  co_return api::json_reply(net::kHttpOk, answer);
}

asio::awaitable<net::Response> ack_alarm(net::AppState state, net::Request req) {
  const std::string id(req.param("id").value_or(""));
  auto ack = read_ack(req);
  if (!ack) co_return std::move(ack.error());
  if (auto refused = refuse_unkept_write(state)) co_return std::move(*refused);
  const std::int64_t now = now_ms(*state.runtime);
  auto acknowledge = [&](engine::AlarmEngine& e) { return e.acknowledge(id, ack->ack_by, ack->note, now); };
  auto acked = co_await state.runtime->alarms.run(acknowledge);
  if (!acked) {
    // An unknown id is not found; a failed write an internal failure, the
    // alarm then unacknowledged.
    const bool unknown = acked.error().kind() == core::ErrorKind::kNotFound;
    const core::ErrorKind kind = unknown ? core::ErrorKind::kNotFound : core::ErrorKind::kInternal;
    co_return failure(kind, acked.error());
  }
  co_return api::json_reply(net::kHttpOk, *acked);
}

asio::awaitable<net::Response> ack_all(net::AppState state, net::Request req) {
  auto ack = read_ack(req);
  if (!ack) co_return std::move(ack.error());
  if (auto refused = refuse_unkept_write(state)) co_return std::move(*refused);
  const std::int64_t now = now_ms(*state.runtime);
  auto acknowledge = [&](engine::AlarmEngine& e) { return e.acknowledge_all(ack->ack_by, ack->note, now); };
  auto count = co_await state.runtime->alarms.run(acknowledge);
  if (!count) co_return failure(core::ErrorKind::kInternal, count.error());
  const AckAllResult result{*count};
  co_return api::json_reply(net::kHttpOk, result);
}

asio::awaitable<net::Response> shelve_rule(net::AppState state, net::Request req) {
  std::string id(req.param("id").value_or(""));
  auto body = net::read_json_body<ShelveReq>(req);
  if (!body) co_return std::move(body.error());
  if (auto refused = refuse_unkept_write(state)) co_return std::move(*refused);
  auto guard = co_await state.write_lock->lock();
  const net::ProjectStore& store = *state.project;
  auto load = [&store] { return project::load_alarm_rules(store); };
  auto rules = co_await state.blocking.run(load);
  if (!rules) co_return failure(core::ErrorKind::kInternal, rules.error());
  const auto rule = std::find_if(rules->begin(), rules->end(), [&id](const model::AlarmRule& r) { return r.id == id; });
  if (rule == rules->end())
    co_return api::error_reply(core::Error(fmt::format("找不到报警规则：{}", id), core::ErrorKind::kNotFound));
  std::string by = engine::operator_text(body->shelved_by);
  std::string reason = engine::operator_text(body->reason);
  auto shelved = co_await collect::runtime::shelve_rule(state.runtime, *rule, body->duration_min, std::move(by),
                                                        std::move(reason));
  if (!shelved) co_return failure(core::ErrorKind::kInvalid, shelved.error());
  co_return api::json_reply(net::kHttpOk, *shelved);
}

asio::awaitable<net::Response> unshelve_rule(net::AppState state, net::Request req) {
  if (auto refused = refuse_unkept_write(state)) co_return std::move(*refused);
  std::string id(req.param("id").value_or(""));
  std::string asked = id;
  auto existed = co_await collect::runtime::unshelve_rule(state.runtime, std::move(asked));
  if (!existed) co_return failure(core::ErrorKind::kInternal, existed.error());
  const UnshelveResult result{*existed, std::move(id)};
  co_return api::json_reply(net::kHttpOk, result);
}

net::Router alarms_routes(const net::AppState& state) {
  net::Router table;
  table
      .get("/alarms/active",
           net::with_state(state, [](net::AppState s, net::Request) { return list_active(std::move(s)); }))
      .get("/alarms/history", net::with_state(state, list_history))
      .post("/alarms/ack-all", net::with_state(state, ack_all))
      .post("/alarms/{id}/ack", net::with_state(state, ack_alarm))
      .get("/alarms/rules",
           net::with_state(state, [](net::AppState s, net::Request) { return list_rules(std::move(s)); }))
      .post("/alarms/rules", net::with_state(state, create_rule))
      .post("/alarms/rules/seed",
            net::with_state(state, [](net::AppState s, net::Request) { return seed_rules(std::move(s)); }), kNoBody)
      .get("/alarms/devices",
           net::with_state(state, [](net::AppState s, net::Request) { return list_devices(std::move(s)); }))
      .put("/alarms/devices/{screen_id}/{unit_id}/status", net::with_state(state, update_status_binding))
      .put("/alarms/rules/{id}", net::with_state(state, update_rule))
      .del("/alarms/rules/{id}", net::with_state(state, delete_rule))
      .post("/alarms/rules/{id}/shelve", net::with_state(state, shelve_rule))
      .del("/alarms/rules/{id}/shelve", net::with_state(state, unshelve_rule));
  return table;
}

}  // namespace vexa::server::api
