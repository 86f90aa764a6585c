/*
 * Previews saving, patching, deleting and auto-binding a screen. Each function reads the stored
 * project, fills a PlanPreview with errors, warnings, a summary and a JSON impact, and passes it
 * with the matching action to decide(), along with the plan store. A failed load makes the call
 * itself fail, while a refused patch or the deletion of an unknown screen returns a blocked
 * preview that explains the problem. Request data moves into the action last, because the summary
 * and the impact are built from it.
 */
#include "vexa-server/src/plans/preview_parts.hpp"

#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-design/src/autobind.hpp"
#include "vexa-design/src/screen_patch.hpp"
#include "vexa-design/src/validate.hpp"
#include "vexa-model/src/screen_points.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/src/plans/checks.hpp"
#include "vexa-server/src/plans/delete.hpp"
#include "vexa-server/src/plans/tags.hpp"
#include "vexa-tags/src/batch.hpp"

namespace vexa::server::mcp_plan::preview {
namespace {

namespace j = core::json;

// The errors, then the warnings, of the topology report and then of the
// geometry report, appended to `preview`.
void report_to(const ScreenChecks& checks, PlanPreview& preview) {
  // Appends rather than assigns, so that messages already in the preview survive.
  const auto append = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  append(preview.errors, checks.topology.errors);
  append(preview.errors, checks.geometry.errors);
  append(preview.warnings, checks.topology.warnings);
  append(preview.warnings, checks.geometry.warnings);
}

// Counts the points that carry a usable tag name. A tag of blanks alone trims to nothing and
// counts as unbound, just like a point without a tag.
std::uint64_t bound_points(const model::Screen& screen) {
  std::uint64_t n = 0;
  for (const model::ScreenPoint& p : model::screen_points(screen)) {
    if (p.point.tag && !core::trim_unicode(*p.point.tag).empty()) ++n;
  }
  return n;
}

// Has two layers that callers must test in turn: an error means the load failed, an empty optional
// means there is no such screen. Only after both tests may the screen be reached with **.
core::Result<std::optional<model::Screen>> stored(const AppState& state, std::string_view id) {
  return project::load_screen(*state.project, id);
}

core::Error screen_missing(std::string_view id) {
  return core::Error(fmt::format("找不到画面：{}", id), core::ErrorKind::kNotFound);
}

// The impact of a preview that stops early, when there are no counts or checks to report.
j::Value only_screen_id(std::string_view id) {
  j::Object o;
  o.insert_or_assign("screen_id", std::string(id));
  return o;
}

// Names the tags that syncing would propose for this screen, without creating them. A tag table
// that fails to load is treated as empty, so the names are then worked out against no existing
// tags and the preview goes on.
std::vector<std::string> tags_to_create(const AppState& state, const model::Screen& screen) {
  auto table = project::load_tags(*state.project);
  const std::vector<model::TagDef> none;
  // The span views the one screen as a list of length one, without copying it.
  const std::vector<model::TagDef> proposed =
      tags::batch::tags_from_screen_points(std::span<const model::Screen>(&screen, 1), table ? *table : none);
  std::vector<std::string> names;
  for (const model::TagDef& t : proposed) names.push_back(t.name);
  return names;
}

}  // namespace

core::Result<PlanPreview> save_screen(const AppState& state, request::SaveScreen req) {
  // Refers into `req`, so it must not be read once the screen is moved into the action at the end.
  const model::Screen& screen = req.screen;
  PlanPreview p = begin("save_screen");
  // This assignment replaces the whole error list, so it has to come before report_to(), which
  // appends. Two errors here and one from the topology report make the summary say 3.
  p.errors = design::validate_screen(screen);
  const ScreenChecks checks(screen);
  report_to(checks, p);
  auto existing = stored(state, screen.id);
  if (!existing) return core::fail(std::move(existing.error()));
  // A missing screen is no failure here: it means that the save creates one.
  const bool overwrite = existing->has_value();
  // Without sync_tags nothing is worked out, and the impact shows an empty list.
  const std::vector<std::string> new_tags = req.sync_tags ? tags_to_create(state, screen) : std::vector<std::string>{};
  const std::uint64_t units = screen.units.size();
  const std::uint64_t points = model::screen_points(screen).size();

  // Errors take precedence over the new and overwrite wordings, but the impact below is filled in
  // all three cases.
  if (!p.errors.empty()) {
    p.summary = fmt::format("画面「{}」({}) 预检未通过，共 {} 项错误，已阻断保存", screen.title, screen.id, p.errors.size());
  } else if (!overwrite) {
    p.summary = fmt::format("将新建画面「{}」({})：{} 台设备，{} 个测点，拓扑 {} 分", screen.title, screen.id, units, points,
                            checks.topology.score);
  } else {
    // Reached only when `overwrite` is true, which is what makes the double dereference valid.
    const model::Screen& before = **existing;
    p.summary = fmt::format("将覆盖已有画面「{}」({})（覆盖前自动备份）：设备 {} -> {} 台，测点 {} -> {} 个，拓扑 {} 分",
                            screen.title, screen.id, before.units.size(), units, model::screen_points(before).size(),
                            points, checks.topology.score);
  }
  j::Object impact;
  impact.insert_or_assign("screen_id", screen.id);
  impact.insert_or_assign("overwrite", overwrite);
  // Follows `overwrite`, since a new screen leaves nothing to back up.
  impact.insert_or_assign("will_backup_existing", overwrite);
  impact.insert_or_assign("unit_count", units);
  impact.insert_or_assign("point_count", points);
  impact.insert_or_assign("topology", j::to_value(checks.topology));
  impact.insert_or_assign("geometry", checks.geometry.to_value());
  impact.insert_or_assign("sync_tags", req.sync_tags);
  j::Array names;
  for (const std::string& n : new_tags) names.emplace_back(n);
  impact.insert_or_assign("new_tags_to_create", std::move(names));
  p.impact = std::move(impact);
  decide(*state.plans, p, action::SaveScreen{std::move(req.screen), req.sync_tags});
  return p;
}

// Tries the operations on the loaded screen and compares the result with it. Nothing is written to
// the project here; `before` stays as loaded, which the before and after counts depend on.
core::Result<PlanPreview> patch_screen(const AppState& state, request::PatchScreen req) {
  auto loaded = stored(state, req.id);
  if (!loaded) return core::fail(std::move(loaded.error()));
  if (!*loaded) return core::fail(screen_missing(req.id));
  const model::Screen& before = **loaded;
  PlanPreview p = begin("patch_screen");
  auto patched = design::apply_patch_ops(before, req.ops);
  if (!patched) {
    // The message is formatted before the next line moves it away.
    p.summary = fmt::format("局部修改画面 {} 预检失败：{}", req.id, patched.error());
    p.errors.push_back(std::move(patched.error()));
    p.impact = only_screen_id(req.id);
    // Returns without calling decide(), as there is no patched screen to check or compare.
    p.blocked = true;
    return p;
  }
  const model::Screen& after = *patched;
  const ScreenChecks checks(after);
  report_to(checks, p);
  const std::uint64_t bound_before = bound_points(before);
  const std::uint64_t bound_after = bound_points(after);
  // The counts are totals, not changes: removing one unit and adding another in a screen of five
  // reads 5 -> 5.
  p.summary = fmt::format(
      "局部修改画面「{}」({})：{} 步操作，设备 {} -> {} 台，连线 {} -> {} 条，已绑点 {} -> {} 个，拓扑 {} 分", after.title,
      req.id, req.ops.size(), before.units.size(), after.units.size(), before.links.size(), after.links.size(),
      bound_before, bound_after, checks.topology.score);
  j::Object impact;
  impact.insert_or_assign("screen_id", req.id);
  impact.insert_or_assign("op_count", std::uint64_t{req.ops.size()});
  impact.insert_or_assign("units_before", std::uint64_t{before.units.size()});
  impact.insert_or_assign("units_after", std::uint64_t{after.units.size()});
  impact.insert_or_assign("links_before", std::uint64_t{before.links.size()});
  impact.insert_or_assign("links_after", std::uint64_t{after.links.size()});
  impact.insert_or_assign("bound_before", bound_before);
  impact.insert_or_assign("bound_after", bound_after);
  impact.insert_or_assign("topology", j::to_value(checks.topology));
  impact.insert_or_assign("geometry", checks.geometry.to_value());
  p.impact = std::move(impact);
  // The action carries the operations, not the patched screen computed above.
  decide(*state.plans, p, action::PatchScreen{std::move(req.id), std::move(req.ops), req.sync_tags});
  return p;
}

// Works from the impact report alone and does not load the screen itself. An error of that report
// fails the call, while an empty one means an unknown ID and gives a blocked preview.
core::Result<PlanPreview> delete_screen(const AppState& state, request::DeleteScreen req) {
  auto found = screen_delete_impact(*state.project, req.id);
  if (!found) return core::fail(std::move(found.error()));
  PlanPreview p = begin("delete_screen");
  if (!*found) {
    p.summary = fmt::format("找不到监控画面：{}", req.id);
    p.errors.push_back(fmt::format("画面 ID「{}」不存在", req.id));
    p.impact = only_screen_id(req.id);
    p.blocked = true;
    return p;
  }
  const ScreenDeleteImpact& impact = **found;
  // References from other screens, child screens and related rules are added as warnings, not
  // errors. The text for drill-down links and for related rules depends on cleanup_related; the
  // one for child screens does not.
  if (const std::size_t n = impact.referenced_by_screens.size(); n > 0) {
    p.warnings.push_back(fmt::format("有 {} 处其他画面的下钻按钮指向此画面{}", n,
                                     req.cleanup_related ? "（将一并清除失效下钻链接）" : ""));
  }
  if (const std::size_t n = impact.child_screens.size(); n > 0) {
    p.warnings.push_back(fmt::format("有 {} 张子画面以此画面为上级总览", n));
  }
  // One warning covers both lists, so either may read zero: no rules and two equipments gives 0
  // and 2.
  if (!impact.alarm_rules.empty() || !impact.oee_equipments.empty()) {
    p.warnings.push_back(fmt::format("关联 {} 条报警规则与 {} 台 OEE 设备统计（{}）", impact.alarm_rules.size(),
                                     impact.oee_equipments.size(),
                                     req.cleanup_related ? "已开启联动清理" : "默认保留，可传 cleanup_related=true 同步清理"));
  }
  p.summary = fmt::format(
      "删除监控画面「{}」({}，含 {} 台设备、{} 个测点)；删前自动备份，全局点表（{} 个变量）与历史数据保留", impact.title,
      req.id, impact.unit_count, impact.point_count, impact.used_tag_count);
  p.impact = j::to_value(impact);
  decide(*state.plans, p, action::DeleteScreen{std::move(req.id), req.cleanup_related});
  return p;
}

// Takes its arguments by value so that they live in the coroutine frame; `s` and `id` refer to
// them across the suspensions. The load goes to the blocking pool, whereas the plain functions
// above load on their caller's thread.
asio::awaitable<core::Result<PlanPreview>> auto_bind(AppState state, request::AutoBind req) {
  const AppState& s = state;
  const std::string& id = req.id;
  core::Result<std::optional<model::Screen>> loaded = co_await s.blocking.run([&s, &id] { return stored(s, id); });
  if (!loaded) co_return core::fail(std::move(loaded.error()));
  if (!*loaded) co_return core::fail(screen_missing(id));
  // Gathered only once the screen is known to exist, so an unknown ID ends before this step.
  std::vector<design::autobind::BindCandidate> candidates =
      co_await collect_bind_candidates(state, req.include_zentra, req.zentra_url);
  const model::Screen& screen = **loaded;
  design::autobind::AutoBindReport report = design::autobind::auto_bind(screen, candidates, req.min_score, req.overwrite);
  PlanPreview p = begin("auto_bind");
  // Each ambiguous match puts its question to the caller as a warning; it does not stop the clear
  // matches from being planned.
  for (const design::autobind::AmbiguousBindItem& item : report.ambiguous) p.warnings.push_back(item.question);
  p.summary = fmt::format("画面「{}」({}) 自动绑点预检：高置信度命中 {} 个测点 + {} 个运行状态点，{} 个歧义待澄清，{} 个未匹配",
                          screen.title, id, report.matched.size(), report.status_bindings.size(),
                          report.ambiguous.size(), report.unmatched.size());
  // Must come before the report is moved into the action below.
  p.impact = j::to_value(report);
  // Nothing to bind is no problem of the request: neither executable nor
  // blocked.
  if (!report.matched.empty() || !report.status_bindings.empty()) {
    decide(*state.plans, p, action::AutoBind{req.id, std::move(report)});
  }
  co_return p;
}

}  // namespace vexa::server::mcp_plan::preview
