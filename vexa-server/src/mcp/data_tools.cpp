/*
 * Answers the tools that report alarms, history trends and OEE figures from the running collector.
 * Each one reads its arguments leniently, awaits the runtime or the blocking pool, and builds a
 * JSON object from what comes back. The alarm and OEE tools first wait for a collection pass where
 * one is still due; the history tool instead settles its time window first. Failed history and OEE
 * queries become errors with their causes, whereas the alarm summary puts empty lists in place of
 * what it cannot read.
 */
#include "vexa-server/src/mcp/builtin_tools.hpp"
#include "vexa-server/src/mcp/data_tools.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-alarm/src/alarm_json.hpp"
#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/history_step.hpp"
#include "vexa-collect/src/oee_step.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/saturating.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-history/src/history_series.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/views/alarm_summary.hpp"
#include "vexa-server/src/views/oee_summary_value.hpp"
#include "vexa-server/src/mcp/arguments.hpp"
#include "vexa-server/src/views/store_fallbacks.hpp"

namespace vexa::server::mcp {

namespace j = core::json;
namespace engine = alarm::engine;

namespace {

// The defaults are filled in after the readers have clamped, so they must themselves lie inside
// the ranges of the records below: 20 within 1 to 200, and 120 within 10 to 1000.
constexpr std::uint64_t kDefaultHistoryLimit = 20;
constexpr std::uint64_t kDefaultMaxPoints = 120;
constexpr double kDefaultHours = 24.0;
// The look-back runs from 0.1 h, which is 360,000 ms, to 8760 h, which is 365 days.
constexpr double kMinHours = 0.1;
constexpr double kMaxHours = 8760.0;
constexpr double kHourMs = 3'600'000.0;

struct AlarmsSummaryArgs {
  std::optional<std::uint64_t> history_limit;
  std::optional<bool> include_rules;
};

// The record is built once, at the first call. C++ makes the initialisation of a local static
// thread-safe, which matters because tool calls may overlap.
const j::RecordOf<AlarmsSummaryArgs>& json_record(std::type_identity<AlarmsSummaryArgs>) {
  static const auto r = j::Record::of<AlarmsSummaryArgs>(
      "AlarmsSummaryArgs", {
                               j::field<&AlarmsSummaryArgs::history_limit, CountArg<1, 200>>("history_limit"),
                               j::field<&AlarmsSummaryArgs::include_rules, FlagArg>("include_rules"),
                           });
  return r;
}

// Holds the count alone. The instants may be negative and `hours` may have a fraction, which
// CountArg would both turn into none, so resolve_history_window() reads those itself.
struct HistoryCountArgs {
  std::optional<std::uint64_t> max_points;
};

// Examples for `max_points`: 5 becomes 10, 5000 becomes 1000, and the text "50" is none and ends
// as the default 120.
const j::RecordOf<HistoryCountArgs>& json_record(std::type_identity<HistoryCountArgs>) {
  static const auto r = j::Record::of<HistoryCountArgs>(
      "HistoryCountArgs", {
                              j::field<&HistoryCountArgs::max_points, CountArg<10, 1000>>("max_points"),
                          });
  return r;
}

// An integer written without fraction or exponent, of either sign, that
// fits 64 signed bits; anything else counts as not given.
std::optional<std::int64_t> instant_of(const j::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() == j::Kind::kSigned) return v->as_signed();
  // The bound is tested before the cast: 9223372036854775808 is one too large for the signed type
  // and counts as not given instead of turning negative.
  if (v->kind() == j::Kind::kUnsigned && v->as_unsigned() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
    return static_cast<std::int64_t>(v->as_unsigned());
  }
  return std::nullopt;
}

// A text member as given (trimmed), none when it is not a JSON string.
std::optional<std::string> optional_text(const j::Value& args, std::string_view key) {
  const j::Value* v = args.find(key);
  if (v == nullptr || v->kind() != j::Kind::kString) return std::nullopt;
  return std::string(core::trim_unicode(v->as_string()));
}

}  // namespace

// The end is settled before the start, because a start that is not given is counted back from it.
// With `end_ms` 1,700,000,000,000 and `hours` 1.5 the span is 5,400,000 ms and the start
// 1,699,994,600,000.
HistoryWindow resolve_history_window(const j::Value& arguments, std::int64_t now_ms) {
  const j::Value& args = arguments_object(arguments);
  HistoryWindow w;
  // An absent or malformed list becomes an empty one here; refusing it is left to
  // history_query_tool().
  w.tags = string_items(args.find("tags")).value_or(std::vector<std::string>{});
  w.end_ms = instant_of(args.find("end_ms")).value_or(now_ms);
  // A given start wins, and `hours` is then not looked at.
  if (const auto start = instant_of(args.find("start_ms"))) {
    w.start_ms = *start;
  } else {
    double hours = kDefaultHours;
    if (const j::Value* h = args.find("hours"); h != nullptr && h->is_number()) hours = h->as_double();
    // Zero and negative hours end up as 0.1, so the computed span is never empty.
    hours = std::clamp(hours, kMinHours, kMaxHours);
    // At most 8760 h: the product always fits and is cut toward zero.
    w.start_ms = core::saturating_sub(w.end_ms, static_cast<std::int64_t>(std::trunc(hours * kHourMs)));
  }
  w.max_points =
      static_cast<std::uint32_t>(read_arguments<HistoryCountArgs>(arguments).max_points.value_or(kDefaultMaxPoints));
  return w;
}

asio::awaitable<core::Result<j::Value>> alarms_summary_tool(net::AppState state, j::Value arguments) {
  // Must precede the reads below: before the first evaluation the runtime has no alarm state to
  // report.
  co_await collect::runtime::ensure_first_cycle(state.runtime);
  const AlarmsSummaryArgs args = read_arguments<AlarmsSummaryArgs>(arguments);
  const auto limit = static_cast<std::int64_t>(args.history_limit.value_or(kDefaultHistoryLimit));

  // `state` is a by-value parameter and lives in the coroutine frame, so references reached
  // through it stay usable across each co_await.
  const collect::Runtime& rt = *state.runtime;
  const std::vector<engine::ActiveAlarm> active = collect::runtime::active_alarms(rt);
  const std::vector<engine::AlarmShelve> shelves = collect::runtime::active_shelves(rt);
  auto page = [limit](engine::AlarmEngine& e) { return e.store().query_history(std::nullopt, std::nullopt, limit, 0); };
  // A history page that cannot be read counts as no records.
  auto history = co_await state.runtime->alarms.run(page);
  // Read apart from the page, so the total is still reported when the page failed and the list is
  // empty.
  const std::uint64_t history_total = collect::runtime::alarm_history_total(rt);

  const net::ProjectStore& store = *state.project;
  // The rules are the snapshot's own, read there once, not copied per call.
  auto load = [&store] {
    std::shared_ptr<const project::ProjectSnapshot> snap = store.snapshot();
    // The result is dropped on purpose. The call makes the file read happen on the blocking pool,
    // so that the later alarm_rules() finds the rules loaded.
    static_cast<void>(snap->alarm_rules());
    return snap;
  };
  // This pointer must outlive `rules`, which refers into the snapshot.
  const std::shared_ptr<const project::ProjectSnapshot> snap = co_await state.blocking.run(load);
  // Unreadable rules count as none.
  const auto& rules = snap->alarm_rules();

  const views::AlarmSummary counts = views::summarize(active);

  j::Object o;
  o.insert_or_assign("active_alarms", j::to_value(active));
  o.insert_or_assign("active_count", counts.active);
  o.insert_or_assign("active_shelves", j::to_value(shelves));
  o.insert_or_assign("history_total", history_total);
  o.insert_or_assign("recent_history", history ? j::to_value(*history) : j::Value(j::Array{}));
  // Given whether or not the rules themselves were asked for; unreadable rules make it 0.
  o.insert_or_assign("rule_count", std::uint64_t{rules ? rules->size() : 0});
  // Alarms that live only in memory are lost at the next start: the caller is told.
  if (const views::StoreFallback* fallback = views::fallback_of(state, "alarms"))
    o.insert_or_assign("degraded", fallback->message);
  // Without the flag the key is absent; with it, unreadable rules give an empty array, so a caller
  // can tell the two apart.
  if (args.include_rules.value_or(false)) {
    o.insert_or_assign("rules", rules ? j::to_value(*rules) : j::Value(j::Array{}));
  }
  o.insert_or_assign("shelved_count", std::uint64_t{shelves.size()});
  o.insert_or_assign("unacked_count", counts.unacked);
  co_return j::Value(std::move(o));
}

asio::awaitable<core::Result<j::Value>> history_query_tool(net::AppState state, j::Value arguments) {
  // The default end comes from the runtime's clock and not from a direct system call, so the
  // window follows the time the runtime works with.
  HistoryWindow w = resolve_history_window(arguments, core::unix_ms(state.runtime->clock.system()));
  // Has to stand before the query, which moves the tag list out of `w`.
  if (w.tags.empty()) co_return core::fail(core::Error("tags 必须为非空变量名数组", core::ErrorKind::kInvalid));
  // Afterwards `w.tags` is spent, while the start and end remain valid for the answer.
  auto series =
      co_await collect::runtime::query_history(state.runtime, std::move(w.tags), w.start_ms, w.end_ms, w.max_points);
  if (!series)
    co_return core::fail(
        core::Error(fmt::format("查询历史趋势失败：{}", series.error().full()), core::ErrorKind::kInternal));
  j::Object o;
  o.insert_or_assign("end_ms", w.end_ms);
  o.insert_or_assign("series_count", std::uint64_t{series->size()});
  o.insert_or_assign("series", history::series_to_value(*series));
  o.insert_or_assign("start_ms", w.start_ms);
  co_return j::Value(std::move(o));
}

asio::awaitable<core::Result<j::Value>> oee_summary_tool(net::AppState state, j::Value arguments) {
  co_await collect::runtime::ensure_first_cycle(state.runtime);
  const j::Value& args = arguments_object(arguments);
  // optional_text() returns strings of its own, so the query does not depend on views into the
  // arguments while it is suspended.
  auto report = co_await collect::runtime::oee_report(
      state.runtime, optional_text(args, "date"), optional_text(args, "shift_id"), optional_text(args, "screen_id"));
  if (!report)
    co_return core::fail(
        core::Error(fmt::format("查询 OEE 统计失败：{}", report.error().full()), core::ErrorKind::kInternal));
  co_return views::summary_to_value(std::move(*report));
}

}  // namespace vexa::server::mcp
