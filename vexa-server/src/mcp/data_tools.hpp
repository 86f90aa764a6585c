#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexa-core/src/json_value.hpp"

// How the history tool reads its arguments into the query it sends to the
// runtime. Pure; any thread.
namespace vexa::server::mcp {

struct HistoryWindow {
  std::vector<std::string> tags;  // trimmed, blank ones dropped
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::uint32_t max_points = 0;
};

// `tags`: the strings of the array, trimmed, blank ones dropped. `end_ms`:
// the integer given (either sign), else `now_ms`. `start_ms`: the integer
// given, else end minus `hours` (any number, default 24, clamped to 0.1 ..
// 8760) in ms, cut toward zero and saturating. `max_points`: the count
// given, clamped to 10 .. 1000, default 120. Members of another type count
// as not given.
HistoryWindow resolve_history_window(const core::json::Value& arguments, std::int64_t now_ms);

}  // namespace vexa::server::mcp
