#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_document.hpp"
#include "vexa-history/src/history_series.hpp"
#include "vexa-history/src/history_store.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/net/app_state.hpp"

// The history archive over REST: the query and its CSV download, the
// archive configuration with its group editing, and the purge. None of the
// routes is local-only.

namespace vexa::server::api {

inline constexpr std::size_t kMaxQueryTags = 20;
inline constexpr std::size_t kDefaultQueryTags = 3;
inline constexpr std::int64_t kDefaultWindowMs = 86'400'000;
inline constexpr std::uint64_t kDefaultMaxPoints = 600;
inline constexpr std::string_view kExportFileName = "vexa-history.csv";

// The query-string parameters of the query and the export.
struct HistoryQuery {
  std::optional<std::string> tags;  // comma-separated names
  std::optional<std::int64_t> start_ms;
  std::optional<std::int64_t> end_ms;
  std::uint64_t max_points = kDefaultMaxPoints;
};

// What a query asks for: at most 20 names and a window start <= end.
struct ResolvedQuery {
  std::vector<std::string> tags;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

// The query string read strictly (a number that does not parse, an empty
// number, a negative max_points or a key given twice is the plain-text 400
// "Failed to deserialize query string: ..."); other keys are ignored.
std::expected<HistoryQuery, net::Response> parse_history_query(const net::Request& req);

// The names of a `tags` value: split at every comma, each piece trimmed,
// empty ones dropped; order and repeats kept.
std::vector<std::string> split_tags(std::string_view text);

// The first three distinct names of the groups' tag lists, walked group by
// group in the given order (enabled or not).
std::vector<std::string> default_tags(std::span<const model::HistoryGroup> groups);

// The names (given, else the default tags of `groups`; an unreadable group
// file gives none), cut to 20, and the window: end = end_ms or now, start =
// start_ms or end - 24 h, exchanged when start > end. Pure.
ResolvedQuery resolve_query(const HistoryQuery& query, const core::Result<std::vector<model::HistoryGroup>>& groups,
                            std::int64_t now_ms);

// One tag as the group editor offers it.
struct HistoryTagInfo {
  std::string name;
  std::string desc;
  std::string unit;
  std::string group;
  bool is_numeric = true;
};

// The answer of GET /history/config.
struct HistoryConfigView {
  std::vector<model::HistoryGroup> groups;
  history::HistoryStats storage;
  std::vector<HistoryTagInfo> tags;
  std::optional<std::string> config_error;
  bool read_only = true;
};

struct HistoryPurgeResult {
  std::uint64_t removed_days = 0;
  history::HistoryStats storage;
};

// The answer of GET /history/query.
struct HistoryQueryAnswer {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::vector<history::HistorySeries> series;
  bool read_only = true;
};

const core::json::RecordOf<HistoryTagInfo>& json_record(std::type_identity<HistoryTagInfo>);
const core::json::RecordOf<HistoryConfigView>& json_record(std::type_identity<HistoryConfigView>);
const core::json::RecordOf<HistoryPurgeResult>& json_record(std::type_identity<HistoryPurgeResult>);
const core::json::RecordOf<HistoryQueryAnswer>& json_record(std::type_identity<HistoryQueryAnswer>);

// The REST routes of the history archive groups and queries, paths relative to `/api`.
net::Router history_routes(const net::AppState& state);

}  // namespace vexa::server::api
