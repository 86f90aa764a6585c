/*
 * Carries out the confirmed plans that save, patch, bind or delete a screen. The first three go
 * through write_then_collect(), which applies the change and then runs a collection pass, and they
 * start their details from saved_details(). Deletion takes another path: it uses
 * follow_up::write(), runs no collection pass here and reports the deletion result as its details.
 */
#include "vexa-server/src/plans/apply_parts.hpp"

#include <utility>

#include <fmt/format.h>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"

namespace vexa::server::plans {
namespace {

namespace j = core::json;

j::Object saved_details(const project::ScreenWritten& w, const std::string& screen_id) {
  const std::optional<std::filesystem::path> backup = w.saved.backup_path();
  j::Object o;
  // The key is present in either case: a path when a backup was made, null when not.
  o.insert_or_assign("backup", backup ? j::Value(backup->string()) : j::Value());
  o.insert_or_assign("path", w.saved.path.string());
  o.insert_or_assign("screen_id", screen_id);
  o.insert_or_assign("synced_tags", w.synced_tags);
  return o;
}

// Applies a screen change, then runs one collection pass when the screen
// file was written (also when a later step failed). A document refused by
// its checks fails with `refused`.
template <typename Kind>
asio::awaitable<core::Result<project::ScreenWritten>> write_then_collect(net::AppState state, Kind change,
                                                                         std::string_view refused) {
  auto done = co_await follow_up::apply(state, std::move(change));
  // A failure can still leave a new screen file on disk, so the pass depends on `written` and not
  // on success alone. The error is looked at only when there is no value, which the short-circuit
  // guarantees.
  if (done || done.error().written) co_await collect::runtime::collect_now(state.runtime);
  if (done) co_return std::move(*done);
  // The checks' own error is replaced by the caller's text; other errors keep theirs. `refused` is
  // a view read after two suspension points, so its characters must outlive the whole call, as the
  // string literals passed below do.
  if (done.error().screen_checks) co_return core::fail(core::Error(std::string(refused), core::ErrorKind::kConflict));
  co_return core::fail(std::move(done.error().error));
}

}  // namespace

asio::awaitable<Outcome> execute(net::AppState state, SaveScreenAction plan) {
  project::change::SaveScreen change{std::move(plan.screen), plan.sync_tags};
  auto w = co_await write_then_collect(state, std::move(change), "二次校验失败：画面拓扑或几何体检未通过");
  if (!w) co_return core::fail(std::move(w.error()));
  // The id is read from the written screen, because plan.screen was moved into the change.
  j::Object details = saved_details(*w, w->screen.id);
  details.insert_or_assign("symbol_misses", w->symbol_misses);
  details.insert_or_assign("topology_score", std::uint64_t{w->topology.score});
  co_return Applied{fmt::format("已保存画面「{}」({})", w->screen.title, w->screen.id), std::move(details)};
}

asio::awaitable<Outcome> execute(net::AppState state, PatchScreenAction plan) {
  // The id is copied while the operations are moved, since the details and the summary use the id
  // again.
  project::change::PatchScreen change{plan.id, std::move(plan.ops), plan.sync_tags};
  auto w = co_await write_then_collect(state, std::move(change), "局部修改二次校验未通过");
  if (!w) co_return core::fail(std::move(w.error()));
  j::Object details = saved_details(*w, plan.id);
  details.insert_or_assign("topology_score", std::uint64_t{w->topology.score});
  co_return Applied{fmt::format("已完成对画面「{}」({}) 的局部修改", w->screen.title, plan.id), std::move(details)};
}

asio::awaitable<Outcome> execute(net::AppState state, AutoBindAction plan) {
  project::change::ApplyBinding change{plan.id, std::move(plan.report)};
  auto w = co_await write_then_collect(state, std::move(change), "");
  if (!w) co_return core::fail(std::move(w.error()));
  j::Object details = saved_details(*w, plan.id);
  // The number comes from the write, not from the report in the plan, so it tells what was
  // applied.
  details.insert_or_assign("applied_bindings", w->applied_bindings);
  co_return Applied{fmt::format("已为画面「{}」({}) 自动绑定 {} 个点位", w->screen.title, plan.id, w->applied_bindings),
                    std::move(details)};
}

asio::awaitable<Outcome> execute(net::AppState state, DeleteScreenAction plan) {
  // The folder is gone even when the clean-up failed: the live frame and
  // its watchers must not outlive it.
  project::change::DeleteScreen change{plan.id, plan.cleanup_related};
  auto deleted = co_await follow_up::write(state, std::move(change));
  if (!deleted) co_return core::fail(std::move(deleted.error().error));
  // Without a snapshot the suffix is empty and the sentence ends after the id; with one, its name
  // is appended.
  const std::string suffix =
      deleted->backup_snapshot ? fmt::format("，已自动生成备份 {}", *deleted->backup_snapshot) : std::string();
  co_return Applied{fmt::format("已安全删除监控画面「{}」({}){}", deleted->title, plan.id, suffix),
                    j::to_value(*deleted)};
}

}  // namespace vexa::server::plans
