#include "vexa-server/src/plans/apply_parts.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-design/src/autobind.hpp"
#include "vexa-design/src/screen_patch.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_symbols.hpp"
#include "vexa-server/src/plans/write_follow_up.hpp"
#include "vexa-server/src/plans/checks.hpp"
#include "vexa-server/src/plans/delete.hpp"
#include "vexa-server/src/plans/tags.hpp"

namespace vexa::server::mcp_plan::apply {
namespace {

namespace j = core::json;

// What the writes of one screen plan did. A failure after the screen was
// saved keeps the save: the runtime still has to learn of it.
struct ScreenWrite {
  model::Screen screen;
  project::SavedScreen saved;
  std::uint64_t symbol_misses = 0;
  std::uint64_t synced_tags = 0;
  std::uint32_t topology_score = 0;
  std::uint64_t applied_bindings = 0;
  std::optional<core::Error> failed_after_save;
};

using Written = core::Result<ScreenWrite>;

// The topology score when both screen checks pass.
std::optional<std::uint32_t> passes_checks(const model::Screen& screen) {
  const ScreenChecks checks(screen);
  if (!checks.passed()) return std::nullopt;
  return checks.topology.score;
}

core::Result<model::Screen> current_screen(const ProjectStore& store, const std::string& id) {
  auto loaded = project::load_screen(store, id);
  if (!loaded) return core::fail(std::move(loaded.error()));
  if (!*loaded) return core::fail(core::Error(fmt::format("目标画面已不存在：{}", id), core::ErrorKind::kNotFound));
  return std::move(**loaded);
}

struct SaveSteps {
  bool record_misses = false;
  bool sync_tags = false;
};

// Saves `out.screen`, then records its symbol misses (a failure counts 0)
// and synchronises its tags, as `steps` say.
Written save(const ProjectStore& store, ScreenWrite out, SaveSteps steps) {
  auto saved = project::save_screen(store, out.screen);
  if (!saved) return core::fail(std::move(saved.error()));
  out.saved = std::move(*saved);
  if (steps.record_misses) out.symbol_misses = project::record_symbol_misses(store, out.screen).value_or(0);
  if (steps.sync_tags) {
    auto synced = sync_screen_tags(store, out.screen);
    if (synced) {
      out.synced_tags = *synced;
    } else {
      out.failed_after_save = std::move(synced.error());
    }
  }
  return out;
}

j::Value backup_of(const project::SavedScreen& saved) {
  if (!saved.backup_name) return nullptr;
  return (saved.path.parent_path() / "backups" / *saved.backup_name).string();
}

j::Object saved_details(const ScreenWrite& w, const std::string& screen_id) {
  j::Object o;
  o.insert_or_assign("backup", backup_of(w.saved));
  o.insert_or_assign("path", w.saved.path.string());
  o.insert_or_assign("screen_id", screen_id);
  o.insert_or_assign("synced_tags", w.synced_tags);
  return o;
}

// Runs `step` on the pool, then releases the lock and runs one collection
// pass when the screen file was written (also when a later step failed).
template <typename Step>
asio::awaitable<Written> write_then_collect(const AppState& state, WriteGuard& lock, Step step) {
  Written w = co_await state.blocking.run(std::move(step));
  if (!w) co_return w;
  lock.release();
  co_await collect::runtime::collect_now(state.runtime);
  if (w->failed_after_save) co_return core::fail(std::move(*w->failed_after_save));
  co_return w;
}

}  // namespace

asio::awaitable<Outcome> save_screen(AppState state, action::SaveScreen plan, WriteGuard& lock) {
  const ProjectStore& store = *state.project;
  auto step = [&store, &plan]() -> Written {
    const std::optional<std::uint32_t> score = passes_checks(plan.screen);
    if (!score) return core::fail(core::Error("二次校验失败：画面拓扑或几何体检未通过", core::ErrorKind::kConflict));
    ScreenWrite w;
    w.screen = std::move(plan.screen);
    w.topology_score = *score;
    return save(store, std::move(w), SaveSteps{true, plan.sync_tags});
  };
  Written w = co_await write_then_collect(state, lock, step);
  if (!w) co_return core::fail(std::move(w.error()));
  j::Object details = saved_details(*w, w->screen.id);
  details.insert_or_assign("symbol_misses", w->symbol_misses);
  details.insert_or_assign("topology_score", std::uint64_t{w->topology_score});
  co_return Applied{fmt::format("已保存画面「{}」({})", w->screen.title, w->screen.id), std::move(details)};
}

asio::awaitable<Outcome> patch_screen(AppState state, action::PatchScreen plan, WriteGuard& lock) {
  const ProjectStore& store = *state.project;
  auto step = [&store, &plan]() -> Written {
    auto current = current_screen(store, plan.id);
    if (!current) return core::fail(std::move(current.error()));
    auto patched = design::apply_patch_ops(*current, plan.ops);
    if (!patched) return core::fail(core::Error(std::move(patched.error()), core::ErrorKind::kInvalid));
    const std::optional<std::uint32_t> score = passes_checks(*patched);
    if (!score) return core::fail(core::Error("局部修改二次校验未通过", core::ErrorKind::kConflict));
    ScreenWrite w;
    w.screen = std::move(*patched);
    w.topology_score = *score;
    return save(store, std::move(w), SaveSteps{true, plan.sync_tags});
  };
  Written w = co_await write_then_collect(state, lock, step);
  if (!w) co_return core::fail(std::move(w.error()));
  j::Object details = saved_details(*w, plan.id);
  details.insert_or_assign("topology_score", std::uint64_t{w->topology_score});
  co_return Applied{fmt::format("已完成对画面「{}」({}) 的局部修改", w->screen.title, plan.id), std::move(details)};
}

asio::awaitable<Outcome> auto_bind(AppState state, action::AutoBind plan, WriteGuard& lock) {
  const ProjectStore& store = *state.project;
  auto step = [&store, &plan]() -> Written {
    auto current = current_screen(store, plan.id);
    if (!current) return core::fail(std::move(current.error()));
    design::autobind::AppliedBindings bound = design::autobind::apply_bindings(*current, plan.report);
    ScreenWrite w;
    w.screen = std::move(bound.screen);
    w.applied_bindings = bound.changed;
    return save(store, std::move(w), SaveSteps{false, true});
  };
  Written w = co_await write_then_collect(state, lock, step);
  if (!w) co_return core::fail(std::move(w.error()));
  j::Object details = saved_details(*w, plan.id);
  details.insert_or_assign("applied_bindings", w->applied_bindings);
  co_return Applied{fmt::format("已为画面「{}」({}) 自动绑定 {} 个点位", w->screen.title, plan.id, w->applied_bindings),
                    std::move(details)};
}

asio::awaitable<Outcome> delete_screen(AppState state, action::DeleteScreen plan, WriteGuard& lock) {
  const AppState& s = state;
  auto step = [&s, &plan] { return mcp_plan::delete_screen(s, plan.id, plan.cleanup_related); };
  std::expected<DeleteScreenResult, DeleteScreenError> deleted = co_await state.blocking.run(step);
  if (!deleted && !deleted.error().screen_removed) co_return core::fail(std::move(deleted.error().error));
  lock.release();
  // The folder is gone even when the clean-up failed: the live frame and
  // its watchers must not outlive it.
  co_await follow_up::runtime_took_write(state);
  if (!deleted) co_return core::fail(std::move(deleted.error().error));
  const std::string suffix =
      deleted->backup_snapshot ? fmt::format("，已自动生成备份 {}", *deleted->backup_snapshot) : std::string();
  co_return Applied{fmt::format("已安全删除监控画面「{}」({}){}", deleted->title, plan.id, suffix),
                    j::to_value(*deleted)};
}

}  // namespace vexa::server::mcp_plan::apply
