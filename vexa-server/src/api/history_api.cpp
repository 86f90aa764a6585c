#include "vexa-server/src/api/history_api.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/history_step.hpp"
#include "vexa-collect/src/reload.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-history/src/history_csv.hpp"
#include "vexa-history/src/history_groups.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/op_reply.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"

namespace vexa::server::api {

namespace json = core::json;

const json::RecordOf<HistoryTagInfo>& json_record(std::type_identity<HistoryTagInfo>) {
  using T = HistoryTagInfo;
  static const auto r = json::Record::of<T>("HistoryTagInfo", {
                                                                  json::required<&T::name>("name"),
                                                                  json::required<&T::desc>("desc"),
                                                                  json::required<&T::unit>("unit"),
                                                                  json::required<&T::group>("group"),
                                                                  json::required<&T::is_numeric>("is_numeric"),
                                                              });
  return r;
}

const json::RecordOf<HistoryConfigView>& json_record(std::type_identity<HistoryConfigView>) {
  using V = HistoryConfigView;
  static const auto r = json::Record::of<V>("HistoryConfigView", {
                                                                     json::required<&V::groups>("groups"),
                                                                     json::required<&V::storage>("storage"),
                                                                     json::required<&V::tags>("tags"),
                                                                     json::field<&V::config_error>("config_error"),
                                                                     json::required<&V::read_only>("read_only"),
                                                                 });
  return r;
}

const json::RecordOf<HistoryPurgeResult>& json_record(std::type_identity<HistoryPurgeResult>) {
  using P = HistoryPurgeResult;
  static const auto r = json::Record::of<P>("HistoryPurgeResult", {
                                                                      json::required<&P::removed_days>("removed_days"),
                                                                      json::required<&P::storage>("storage"),
                                                                  });
  return r;
}

const json::RecordOf<HistoryQueryAnswer>& json_record(std::type_identity<HistoryQueryAnswer>) {
  using A = HistoryQueryAnswer;
  static const auto r = json::Record::of<A>("HistoryQueryAnswer", {
                                                                      json::required<&A::start_ms>("start_ms"),
                                                                      json::required<&A::end_ms>("end_ms"),
                                                                      json::required<&A::series>("series"),
                                                                      json::required<&A::read_only>("read_only"),
                                                                  });
  return r;
}

std::expected<HistoryQuery, net::Response> parse_history_query(const net::Request& req) {
  const QueryReader reader(req);
  HistoryQuery q;
  auto tags = reader.text("tags");
  if (!tags) return std::unexpected(std::move(tags.error()));
  auto start = reader.i64("start_ms");
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = reader.i64("end_ms");
  if (!end) return std::unexpected(std::move(end.error()));
  auto max_points = reader.u64("max_points");
  if (!max_points) return std::unexpected(std::move(max_points.error()));
  q.tags = std::move(*tags);
  q.start_ms = *start;
  q.end_ms = *end;
  q.max_points = max_points->value_or(kDefaultMaxPoints);
  return q;
}

std::vector<std::string> split_tags(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = core::trim_unicode(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

std::vector<std::string> default_tags(std::span<const model::HistoryGroup> groups) {
  std::vector<std::string> out;
  for (const model::HistoryGroup& g : groups) {
    for (const std::string& t : g.tags) {
      if (out.size() == kDefaultQueryTags) return out;
      if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    }
  }
  return out;
}

ResolvedQuery resolve_query(const HistoryQuery& query, const core::Result<std::vector<model::HistoryGroup>>& groups,
                            std::int64_t now_ms) {
  ResolvedQuery out;
  out.tags = split_tags(query.tags.value_or(""));
  if (out.tags.empty() && groups) out.tags = default_tags(*groups);
  if (out.tags.size() > kMaxQueryTags) out.tags.resize(kMaxQueryTags);
  out.end_ms = query.end_ms.value_or(now_ms);
  // Saturating: a window start before the earliest instant is that instant.
  const std::int64_t floor = std::numeric_limits<std::int64_t>::min() + kDefaultWindowMs;
  out.start_ms = query.start_ms.value_or(out.end_ms < floor ? std::numeric_limits<std::int64_t>::min()
                                                            : out.end_ms - kDefaultWindowMs);
  if (out.start_ms > out.end_ms) std::swap(out.start_ms, out.end_ms);
  return out;
}

namespace {

using SeriesList = std::vector<history::HistorySeries>;

struct QueryRun {
  ResolvedQuery window;  // its tags moved into the query
  SeriesList series;
};

std::int64_t now_ms(const collect::Runtime& rt) { return core::unix_ms(rt.clock.system()); }

// Waits for a first cycle, resolves the names and the window and runs the
// query with the budget `max_points`.
asio::awaitable<std::expected<QueryRun, net::Response>> run_query(net::AppState& state, const HistoryQuery& q,
                                                                  std::uint32_t max_points) {
  co_await collect::runtime::ensure_first_cycle(state.runtime);
  const std::shared_ptr<const net::ProjectStore> store = state.project;
  const std::int64_t now = now_ms(*state.runtime);
  auto resolve = [&store, &q, now] { return resolve_query(q, store->snapshot()->history_groups(), now); };
  ResolvedQuery resolved = co_await state.blocking.run(resolve);
  auto series = co_await collect::runtime::query_history(state.runtime, std::move(resolved.tags), resolved.start_ms,
                                                         resolved.end_ms, max_points);
  if (!series) co_return std::unexpected(api::error_reply(series.error()));
  QueryRun run;
  run.window = std::move(resolved);
  run.series = std::move(*series);
  co_return run;
}

std::uint32_t saturated_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

asio::awaitable<net::Response> query(net::AppState state, net::Request req) {
  auto q = parse_history_query(req);
  if (!q) co_return std::move(q.error());
  // The store holds the budget to 30..2000.
  const std::uint32_t budget = saturated_u32(q->max_points);
  auto ran = co_await run_query(state, *q, budget);
  if (!ran) co_return std::move(ran.error());
  HistoryQueryAnswer answer;
  answer.start_ms = ran->window.start_ms;
  answer.end_ms = ran->window.end_ms;
  answer.series = std::move(ran->series);
  co_return api::json_reply(net::kHttpOk, answer);
}

asio::awaitable<net::Response> export_csv(net::AppState state, net::Request req) {
  auto q = parse_history_query(req);
  if (!q) co_return std::move(q.error());
  const auto budget = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(q->max_points, 100, 2000));
  auto ran = co_await run_query(state, *q, budget);
  if (!ran) co_return std::move(ran.error());
  const SeriesList& list = ran->series;
  auto to_csv = [&list](history::HistoryStore&) -> core::Result<std::string> { return history::export_csv(list); };
  auto csv = co_await state.runtime->history.run(to_csv);
  if (!csv) co_return api::error_reply(csv.error());
  net::Response res = net::Response::text(net::kHttpOk, std::move(*csv));
  res.headers.set("content-type", "text/csv; charset=utf-8");
  res.headers.set("content-disposition", "attachment; filename=\"" + std::string(kExportFileName) + "\"");
  co_return res;
}

std::vector<HistoryTagInfo> tag_infos(const core::Result<std::vector<model::TagDef>>& tags) {
  std::vector<HistoryTagInfo> out;
  if (!tags) return out;
  for (const model::TagDef& t : *tags) {
    out.push_back({t.name, t.desc, t.unit, t.group, t.data_type != model::TagDataType::kString});
  }
  return out;
}

asio::awaitable<net::Response> get_config(net::AppState state, net::Request) {
  co_await collect::runtime::ensure_first_cycle(state.runtime);
  const std::shared_ptr<const net::ProjectStore> store = state.project;
  collect::Runtime& rt = *state.runtime;
  // The groups and the tags are read from one snapshot of the project.
  auto take = [&store] {
    auto snap = store->snapshot();
    snap->history_groups();
    snap->tags();
    return snap;
  };
  const std::shared_ptr<const project::ProjectSnapshot> snap = co_await state.blocking.run(take);
  const auto& groups = snap->history_groups();
  if (!groups) co_return api::error_reply(groups.error());
  auto reload = [&rt] { return history::effective_retention(collect::runtime::reload_history_config(rt)); };
  const std::uint32_t retention = co_await state.blocking.run(reload);
  auto measure = [retention](history::HistoryStore& s) { return s.stats(retention); };
  auto stats = co_await rt.history.run(measure);
  HistoryConfigView view;
  view.groups = *groups;
  if (stats) view.storage = std::move(*stats);
  view.tags = tag_infos(snap->tags());
  view.config_error = collect::runtime::history_config_error(rt);
  co_return api::json_reply(net::kHttpOk, view);
}

std::expected<model::HistoryGroup, net::Response> read_group(const net::Request& req) {
  return net::read_json_body<model::HistoryGroup>(req);
}

asio::awaitable<net::Response> create_group(net::AppState state, net::Request req) {
  auto group = read_group(req);
  if (!group) co_return std::move(group.error());
  project::change::CreateHistoryGroup change{std::move(*group)};
  auto saved = co_await follow_up::apply(state, std::move(change));
  if (!saved) co_return api::op_error_reply(saved.error());
  co_return api::json_reply(net::kHttpCreated, *saved);
}

asio::awaitable<net::Response> update_group(net::AppState state, net::Request req) {
  const std::string id(req.param("id").value_or(""));
  auto group = read_group(req);
  if (!group) co_return std::move(group.error());
  project::change::UpdateHistoryGroup change{id, std::move(*group)};
  auto saved = co_await follow_up::apply(state, std::move(change));
  if (!saved) co_return api::op_error_reply(saved.error());
  co_return api::json_reply(net::kHttpOk, *saved);
}

asio::awaitable<net::Response> delete_group(net::AppState state, net::Request req) {
  const std::string id(req.param("id").value_or(""));
  project::change::DeleteHistoryGroup change{id};
  auto removed = co_await follow_up::apply(state, std::move(change));
  if (!removed) co_return api::op_error_reply(removed.error());
  co_return api::json_reply(net::kHttpOk, *removed);
}

asio::awaitable<net::Response> purge(net::AppState state, net::Request) {
  const core::AsyncMutex::Guard guard = co_await state.write_lock->lock();
  collect::Runtime& rt = *state.runtime;
  auto reload = [&rt] { return history::effective_retention(collect::runtime::reload_history_config(rt)); };
  const std::uint32_t retention = co_await state.blocking.run(reload);
  const std::int64_t now = now_ms(rt);
  auto prune = [retention, now](history::HistoryStore& s) -> core::Result<HistoryPurgeResult> {
    auto removed = s.purge(retention, now);
    if (!removed) return core::fail(std::move(removed.error()));
    auto stats = s.stats(retention);
    if (!stats) return core::fail(std::move(stats.error()));
    return HistoryPurgeResult{*removed, std::move(*stats)};
  };
  auto result = co_await rt.history.run(prune);
  if (!result) co_return api::error_reply(result.error());
  co_return api::json_reply(net::kHttpOk, *result);
}

}  // namespace

net::Router history_routes(const net::AppState& state) {
  net::Router table;
  table.get("/history/config", net::with_state(state, get_config))
      .post("/history/groups", net::with_state(state, create_group))
      .put("/history/groups/{id}", net::with_state(state, update_group))
      .del("/history/groups/{id}", net::with_state(state, delete_group))
      .post("/history/purge", net::with_state(state, purge), kNoBody)
      .get("/history/query", net::with_state(state, query))
      .get("/history/export", net::with_state(state, export_csv));
  return table;
}

}  // namespace vexa::server::api
