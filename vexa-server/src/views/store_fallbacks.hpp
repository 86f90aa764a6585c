#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/net/app_state.hpp"

namespace vexa::server::views {

// A store that could not be opened at start and runs on its fallback for the
// whole run (the alarm or OEE database in memory, the history in a
// temporary folder): which one, and the warning that start-up logged.
struct StoreFallback {
  std::string store;    // "alarms", "history" or "oee"
  std::string message;  // e.g. "打开报警 SQLite 库 … 失败（…），回退到内存模式"
};

// The fallbacks in force, fixed at assembly.
struct StoreFallbacks {
  std::vector<StoreFallback> items;
};

// {"store": ..., "message": ...}.
const core::json::RecordOf<StoreFallback>& json_record(std::type_identity<StoreFallback>);

// The fallbacks of `state` as the answers list them; none when every store
// opened its file.
std::optional<std::vector<StoreFallback>> degraded_stores(const net::AppState& state);
// The fallback of `store` ("alarms", ...), if it runs on one.
const StoreFallback* fallback_of(const net::AppState& state, std::string_view store);

// The refusal of a write that the alarm store on its fallback would lose at
// the next start (kUnavailable): "报警库未能打开，当前在内存中运行，此操作重启后会丢失，已拒绝（<the warning>）".
core::Error alarm_write_refused(const StoreFallback& fallback);

}  // namespace vexa::server::views
