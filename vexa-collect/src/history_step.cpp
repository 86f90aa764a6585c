/*
 * Records each cycle's values in the history store and answers queries with labelled series. Both
 * pass a callable to rt->history.run, which runs it on the store. Recording logs a failure and
 * lets the cycle go on, while a query hands the error to its caller. A query first copies the tag
 * table in a blocking call and only then enters the store.
 */
#include "vexa-collect/src/history_step.hpp"

#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_source.hpp"

#include <cmath>
#include <span>
#include <unordered_map>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::collect::runtime {

namespace {

// A limit that is NaN or infinite is treated like one that was never set.
std::optional<double> finite(const std::optional<double>& v) { return v && std::isfinite(*v) ? v : std::nullopt; }

}  // namespace

// The caller must keep groups and values alive until the awaitable finishes, because the recording
// callable refers to them.
asio::awaitable<void> record_history(std::shared_ptr<Runtime> rt, const std::vector<model::HistoryGroup>& groups,
                                     const model::TagValueMap& values, std::int64_t now_ms) {
  if (!rt->history.has_store()) co_return;
  auto pass = [&](history::HistoryStore& store) { return store.record(groups, values, now_ms); };
  const core::Result<std::uint64_t> written = co_await rt->history.run(pass);
  if (!written) core::log::warn(kRuntimeLog, "历史归档写入失败：{}", error_text(written.error()));
}

asio::awaitable<core::Result<std::vector<history::HistorySeries>>> query_history(std::shared_ptr<Runtime> rt,
                                                                                 std::vector<std::string> names,
                                                                                 std::int64_t start_ms,
                                                                                 std::int64_t end_ms,
                                                                                 std::uint32_t max_points) {
  const std::shared_ptr<const project::ProjectSource> source = rt->project;
  auto read_tags = [source] {
    const auto project = source->snapshot();
    const auto& tags = project->tags();
    return tags ? *tags : std::vector<model::TagDef>{};
  };
  const std::vector<model::TagDef> tags = co_await run_blocking(*rt, read_tags);
  std::unordered_map<std::string_view, const model::TagDef*> by_name;
  // The keys are views into the names in tags and the values point at its elements, so tags must
  // stay unchanged while the map is used. Of two tags with the same name the later one wins.
  for (const model::TagDef& t : tags) by_name.insert_or_assign(t.name, &t);

  auto queries = [&](history::HistoryStore& store) -> core::Result<std::vector<history::HistorySeries>> {
    std::vector<history::HistorySeries> out;
    for (const std::string& requested : names) {
      const std::string_view name = core::trim_unicode(requested);
      if (name.empty()) continue;
      const auto found = by_name.find(name);
      const model::TagDef* tag = found == by_name.end() ? nullptr : found->second;
      // These views point into names or tags, which both outlive the store call. A name without a
      // tag keeps itself as label and an empty unit, and is still queried.
      std::string_view label = name, unit;
      if (tag) {
        label = core::trim_unicode(tag->desc).empty() ? std::string_view(tag->name) : std::string_view(tag->desc);
        unit = tag->unit;
      }
      auto series = store.query(name, label, unit, start_ms, end_ms, max_points);
      // The first error ends the whole query, and the series gathered so far are dropped.
      if (!series) return core::fail(std::move(series.error()));
      if (tag) {
        series->lo = finite(tag->lo);
        series->hi = finite(tag->hi);
      }
      out.push_back(std::move(*series));
    }
    return out;
  };
  co_return co_await rt->history.run(queries);
}

}  // namespace vexa::collect::runtime
