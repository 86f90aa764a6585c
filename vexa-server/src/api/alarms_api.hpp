#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-alarm/src/alarm_records.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/views/alarm_summary.hpp"

// The alarm endpoints: the active list, history pages, acknowledgement and
// shelving (the rule and device endpoints are in alarm_rules_api.hpp). Each
// reads its request, calls the runtime's alarm operations and writes the
// answer; refusals of unreadable queries and bodies come first, before any
// lock.
namespace vexa::server::api {

inline constexpr std::uint64_t kDefaultHistoryLimit = 100;
inline constexpr std::uint64_t kMaxHistoryLimit = 500;

// The optional body of both acknowledgements; also an array [ack_by, note].
struct AckReq {
  std::string ack_by;
  std::string note;
};
// The body of a shelving; `duration_min` required, also an array
// [duration_min, shelved_by, reason]. The 1..10080 limit is the engine's.
struct ShelveReq {
  std::uint32_t duration_min = 0;
  std::string shelved_by;
  std::string reason;
};

using views::AlarmSummary;

// The answer of GET /api/alarms/active; `rules_error` left out when absent.
struct ActiveAlarmsView {
  std::vector<alarm::engine::ActiveAlarm> alarms;
  std::vector<alarm::engine::AlarmShelve> shelves;
  AlarmSummary summary;
  std::optional<std::string> rules_error;
  bool read_only = true;
  // The warning of the alarm store's fallback, while alarms live only in
  // memory; left out otherwise.
  std::optional<std::string> degraded;
};

struct AlarmHistoryPage {
  std::vector<alarm::engine::AlarmHistoryRecord> items;
  std::uint64_t total = 0;
  bool read_only = true;
  std::optional<std::string> degraded;  // as in ActiveAlarmsView
};

const core::json::RecordOf<AckReq>& json_record(std::type_identity<AckReq>);
const core::json::RecordOf<ShelveReq>& json_record(std::type_identity<ShelveReq>);
const core::json::RecordOf<ActiveAlarmsView>& json_record(std::type_identity<ActiveAlarmsView>);
const core::json::RecordOf<AlarmHistoryPage>& json_record(std::type_identity<AlarmHistoryPage>);

// GET /alarms/active: runs one collection pass first while no alarm pass
// has run since start.
asio::awaitable<net::Response> list_active(net::AppState state);
// GET /alarms/history?limit&offset&start_ms&end_ms: limit 100 by default,
// 0 read as 1, at most 500.
asio::awaitable<net::Response> list_history(net::AppState state, net::Request req);
// POST /alarms/{id}/ack (an alarm's id or its rule's id) and
// /alarms/ack-all: 404 for an unknown id, 500 when the store fails.
asio::awaitable<net::Response> ack_alarm(net::AppState state, net::Request req);
asio::awaitable<net::Response> ack_all(net::AppState state, net::Request req);
// POST /alarms/rules/{id}/shelve under the write lock, and DELETE of it;
// both re-evaluate the alarms once the engine has succeeded.
asio::awaitable<net::Response> shelve_rule(net::AppState state, net::Request req);
asio::awaitable<net::Response> unshelve_rule(net::AppState state, net::Request req);

// The REST routes of the alarms, alarm rules and device status bindings, paths relative to `/api`.
net::Router alarms_routes(const net::AppState& state);

}  // namespace vexa::server::api
