#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "vexa-core/src/async.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/views/store_fallbacks.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/router.hpp"

// The server's own endpoints: its health, the symbol catalogue and the
// actions on the server's desktop.
namespace vexa::server::api {

// The answer of GET /api/health, keys in this order.
struct HealthReport {
  std::string name;
  std::string version;
  bool read_only = true;
  std::uint64_t screen_count = 0;
  model::SourceMode datasource_mode = model::SourceMode::kSim;
  std::uint64_t active_alarm_count = 0;
  std::uint64_t uptime_sec = 0;
  std::string service_mode;
  std::uint32_t pid = 0;
  std::string platform;
  std::string data_dir;
  // The stores that run on their start-up fallback; left out when none.
  std::optional<std::vector<views::StoreFallback>> degraded;
};

const core::json::RecordOf<HealthReport>& json_record(std::type_identity<HealthReport>);

// What the health answer reports of the project and the collection.
struct HealthFacts {
  std::uint64_t screen_count = 0;  // 0 when the listing failed
  model::SourceMode datasource_mode = model::SourceMode::kSim;
  std::uint64_t active_alarm_count = 0;
};

// The report of `state` at the monotonic instant `now` (uptime 0 when `now`
// is before the start). Pure.
HealthReport health_report(const net::AppState& state, const HealthFacts& facts,
                           std::chrono::steady_clock::time_point now);

// The header of the health answer that names the server's local time zone
// (core::local_zone_name).
inline constexpr std::string_view kTimeZoneHeader = "x-time-zone";

// GET /api/health: open to every caller; gathers the facts on the blocking
// pool and never fails. Its answer carries kTimeZoneHeader.
asio::awaitable<net::Response> health(net::AppState state);

// GET /api/symbols: {"count": N, "items": [...]} of the built-in catalogue.
net::Response list_symbols();

// The routes of this family, paths relative to `/api`.
net::Router system_routes(const net::AppState& state);

}  // namespace vexa::server::api
