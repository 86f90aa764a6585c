/*
 * Answers questions about stores running on a fallback from the list held in the application
 * state, and words the error for a refused alarm write. The lookups only read that list.
 */
#include "vexa-server/src/views/store_fallbacks.hpp"

#include <fmt/format.h>

namespace vexa::server::views {

const core::json::RecordOf<StoreFallback>& json_record(std::type_identity<StoreFallback>) {
  namespace j = core::json;
  static const auto r =
      j::Record::of<StoreFallback>("StoreFallback", {
                                                        j::required<&StoreFallback::store>("store"),
                                                        j::required<&StoreFallback::message>("message"),
                                                    });
  return r;
}

std::optional<std::vector<StoreFallback>> degraded_stores(const net::AppState& state) {
  // A missing list and an empty one give the same answer, so callers never receive an empty
  // vector.
  if (!state.fallbacks || state.fallbacks->items.empty()) return std::nullopt;
  return state.fallbacks->items;
}

// The result points into the state's own list, so it must not outlive that list. Null means no
// entry has exactly this name, compared case-sensitively.
const StoreFallback* fallback_of(const net::AppState& state, std::string_view store) {
  if (!state.fallbacks) return nullptr;
  for (const StoreFallback& f : state.fallbacks->items) {
    if (f.store == store) return &f;
  }
  return nullptr;
}

core::Error alarm_write_refused(const StoreFallback& fallback) {
  return core::Error(
      fmt::format("报警库未能打开，当前在内存中运行，此操作重启后会丢失，已拒绝（{}）", fallback.message),
      core::ErrorKind::kUnavailable);
}

}  // namespace vexa::server::views
