/*
 * Serves the alarm rule and device status endpoints. Reads take one project snapshot and combine
 * it with live data from the collection runtime. Writes parse the body, hand a change object to
 * follow_up::apply and stop with its error if it fails; the runtime is touched only after the
 * change has succeeded, so alarms are never re-evaluated for a refused edit. The JSON records at
 * the top fix the member names of the request and answers.
 */
#include "vexa-server/src/api/alarm_rules_api.hpp"

#include <memory>
#include <utility>

#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/op_reply.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"

namespace vexa::server::api {

namespace json = core::json;

// The tag parameter carries no data and only selects the overload for the type. The record is a
// function-local static: it is built once, on first use, even with concurrent callers, and the
// returned reference stays valid afterwards.
const json::RecordOf<StatusBindingReq>& json_record(std::type_identity<StatusBindingReq>) {
  static const auto r = json::Record::of<StatusBindingReq>("StatusBindingReq",
                                                           {
                                                               json::field<&StatusBindingReq::status_tag>("status_tag"),
                                                               json::field<&StatusBindingReq::status_map>("status_map"),
                                                           });
  return r;
}

// The quoted names are what clients see, so renaming a C++ member leaves the answer unchanged
// while editing a string changes it.
const json::RecordOf<AlarmRulesView>& json_record(std::type_identity<AlarmRulesView>) {
  using V = AlarmRulesView;
  static const auto r = json::Record::of<V>(
      "AlarmRulesView", {
                            json::required<&V::rules>("rules"),
                            json::required<&V::shelves>("shelves"),
                            json::required<&V::devices>("devices"),
                            json::required<&V::default_suppress_statuses>("default_suppress_statuses"),
                            json::required<&V::read_only>("read_only"),
                        });
  return r;
}

const json::RecordOf<AlarmSeedResult>& json_record(std::type_identity<AlarmSeedResult>) {
  static const auto r =
      json::Record::of<AlarmSeedResult>("AlarmSeedResult", {
                                                               json::required<&AlarmSeedResult::added>("added"),
                                                               json::required<&AlarmSeedResult::total>("total"),
                                                           });
  return r;
}

namespace {

// The device list answer: each entry with its members in declared order,
// as the rule listing writes them.
struct DeviceList {
  std::vector<collect::DeviceStatusEntry> devices;
};

const json::RecordOf<DeviceList>& json_record(std::type_identity<DeviceList>) {
  static const auto r = json::Record::of<DeviceList>("DeviceList", {
                                                                       json::required<&DeviceList::devices>("devices"),
                                                                   });
  return r;
}

// A rule as the rule endpoints answer it: its compact form.
net::Response rule_json_response(int status, const model::AlarmRule& rule) {
  return net::Response::json_text(status, model::serialize_rule_compact(rule));
}

// A missing parameter becomes an empty string, which the callers pass on without a check of their
// own.
std::string path_param(const net::Request& req, std::string_view name) {
  return std::string(req.param(name).value_or(""));
}

using Snapshot = std::shared_ptr<const project::ProjectSnapshot>;

// The snapshot is taken on the blocking pool. `state` is held by reference across the await, so
// the caller must keep it alive until this finishes; the handlers do so by owning their state and
// awaiting at once.
asio::awaitable<Snapshot> take_snapshot(const net::AppState& state) {
  const net::ProjectStore& store = *state.project;
  auto take = [&store] { return store.snapshot(); };
  co_return co_await state.blocking.run(take);
}

// Unloadable screens give an empty list here, which hides the reason. A caller that must report
// the error checks `snap.screens` first, as list_devices does.
std::vector<collect::DeviceStatusEntry> devices_of(const collect::Runtime& rt, const project::ProjectSnapshot& snap) {
  if (!snap.screens) return {};
  return collect::runtime::device_status_list(rt, *snap.screens);
}

}  // namespace

// With no problems to list, the refusal still carries a details member, present but empty, so its
// shape matches a refusal that names some.
net::Response rule_validation_error(std::vector<std::string> problems) {
  if (problems.empty()) {
    project::OpError refusal{core::Error(std::string(project::kRuleRejected), core::ErrorKind::kInvalid)};
    refusal.details.emplace();
    return api::op_error_reply(refusal);
  }
  return api::op_error_reply(project::OpError::rejected(std::move(problems)));
}

// Rules and devices come from the same snapshot and therefore describe one state of the project,
// while the shelves are read from the runtime at the time of the answer. Unreadable rules fail the
// whole request; unreadable screens only leave `devices` empty.
asio::awaitable<net::Response> list_rules(net::AppState state) {
  const Snapshot snap = co_await take_snapshot(state);
  auto rules = [&snap] { return snap->alarm_rules(); };
  auto loaded = co_await state.blocking.run(rules);
  if (!loaded) co_return api::error_reply(loaded.error());
  // Members not assigned below keep the defaults of AlarmRulesView.
  AlarmRulesView view;
  view.rules = std::move(*loaded);
  view.shelves = collect::runtime::active_shelves(*state.runtime);
  view.devices = devices_of(*state.runtime, *snap);
  co_return api::json_reply(net::kHttpOk, view);
}

asio::awaitable<net::Response> create_rule(net::AppState state, net::Request req) {
  auto body = net::read_json_body<model::AlarmRule>(req);
  // The error of a failed read is already a complete response, so it is returned as it is.
  if (!body) co_return std::move(body.error());
  project::change::CreateAlarmRule change{std::move(*body)};
  auto saved = co_await follow_up::apply(state, std::move(change));
  if (!saved) co_return api::op_error_reply(saved.error());
  // Runs after the save, so that alarms are judged with the new rule before the client gets its
  // answer.
  co_await collect::runtime::reevaluate_alarms(state.runtime);
  co_return rule_json_response(net::kHttpCreated, *saved);
}

asio::awaitable<net::Response> update_rule(net::AppState state, net::Request req) {
  const std::string id = path_param(req, "id");
  auto body = net::read_json_body<model::AlarmRule>(req);
  if (!body) co_return std::move(body.error());
  // The id from the path travels beside the body, so the change receives both it and whatever id
  // the body holds.
  project::change::UpdateAlarmRule change{id, std::move(*body)};
  auto saved = co_await follow_up::apply(state, std::move(change));
  if (!saved) co_return api::op_error_reply(saved.error());
  co_await collect::runtime::reevaluate_alarms(state.runtime);
  co_return rule_json_response(net::kHttpOk, *saved);
}

asio::awaitable<net::Response> delete_rule(net::AppState state, net::Request req) {
  std::string id = path_param(req, "id");
  // The id is copied, not moved, because ending the shelve below needs it again.
  project::change::DeleteAlarmRule change{id};
  auto removed = co_await follow_up::apply(state, std::move(change));
  if (!removed) co_return api::op_error_reply(removed.error());
  // alarms.json is saved: a shelve that cannot be ended leaves the answer a
  // success, and the next collection cycle rereads the rules anyway.
  auto unshelved = co_await collect::runtime::unshelve_rule(state.runtime, std::move(id));
  (void)unshelved;
  co_return rule_json_response(net::kHttpOk, *removed);
}

asio::awaitable<net::Response> seed_rules(net::AppState state) {
  project::change::SeedAlarmRules change{};
  auto seeded = co_await follow_up::apply(state, std::move(change));
  if (!seeded) co_return api::op_error_reply(seeded.error());
  // When nothing was added the rules are as before and the re-evaluation is skipped. With `added`
  // 0 and `total` 12, for example, the answer is still a 200 carrying both numbers.
  if (seeded->added > 0) co_await collect::runtime::reevaluate_alarms(state.runtime);
  const AlarmSeedResult result{seeded->added, seeded->total};
  co_return api::json_reply(net::kHttpOk, result);
}

asio::awaitable<net::Response> list_devices(net::AppState state) {
  const Snapshot snap = co_await take_snapshot(state);
  // Checked before devices_of, which would turn this failure into an empty list that looks like a
  // project without devices.
  if (!snap->screens) co_return api::error_reply(snap->screens.error());
  const DeviceList list{devices_of(*state.runtime, *snap)};
  co_return api::json_reply(net::kHttpOk, list);
}

// The steps depend on their order: save the binding, run a collection pass, then take a new
// snapshot and look the device up. A snapshot taken before the save would still show the old
// binding.
asio::awaitable<net::Response> update_status_binding(net::AppState state, net::Request req) {
  const std::string screen_id = path_param(req, "screen_id");
  const std::string unit_id = path_param(req, "unit_id");
  auto body = net::read_json_body<StatusBindingReq>(req);
  if (!body) co_return std::move(body.error());
  project::change::BindDeviceStatus change{screen_id, unit_id, body->status_tag, body->status_map};
  auto bound = co_await follow_up::apply(state, std::move(change));
  if (!bound) co_return api::op_error_reply(bound.error());
  // The change answers with the device's key, the value that identifies its entry in the list
  // searched below.
  const std::string key = std::move(*bound);
  // The pass loads the screens again: its frames and its alarm step use the
  // new binding.
  co_await collect::runtime::collect_now(state.runtime);
  const Snapshot snap = co_await take_snapshot(state);
  for (const auto& entry : devices_of(*state.runtime, *snap)) {
    if (entry.key == key) co_return api::json_reply(net::kHttpOk, entry);
  }
  // Also reached when the screens cannot be loaded, since the list is then empty. The binding has
  // already been saved by now, so this 404 does not mean that nothing changed.
  co_return api::error_reply(core::Error("保存后找不到设备", core::ErrorKind::kNotFound));
}

}  // namespace vexa::server::api
