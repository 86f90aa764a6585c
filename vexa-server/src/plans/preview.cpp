#include "vexa-server/src/plans/preview.hpp"

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-design/src/autobind.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/src/plans/preview_parts.hpp"
#include "vexa-server/src/plans/tags.hpp"
#include "vexa-server/src/plans/write_follow_up.hpp"

namespace vexa::server::mcp_plan {
namespace {

namespace j = core::json;

asio::awaitable<core::Result<PlanPreview>> plugin_preview(AppState state, core::Result<PluginPlan> plan) {
  if (!plan) co_return core::fail(std::move(plan.error()));
  co_return store_if_executable(*state.plans, std::move(*plan));
}

// The change a project request proposes.
struct ChangeOf {
  project::Change operator()(request::SaveScreen& r) const {
    return project::change::SaveScreen{std::move(r.screen), r.sync_tags};
  }
  project::Change operator()(request::PatchScreen& r) const {
    return project::change::PatchScreen{std::move(r.id), std::move(r.ops), r.sync_tags};
  }
  project::Change operator()(request::DeleteScreen& r) const {
    return project::change::DeleteScreen{std::move(r.id), r.cleanup_related};
  }
  project::Change operator()(request::RenameTag& r) const {
    return project::change::RenameTag{std::move(r.from), std::move(r.to)};
  }
  project::Change operator()(request::DeleteTag& r) const { return project::change::DeleteTag{std::move(r.name)}; }
  project::Change operator()(request::UpsertAlarmRule& r) const {
    return project::change::UpsertAlarmRule{std::move(r.rule)};
  }
  project::Change operator()(request::UpsertChannel& r) const {
    return project::change::UpsertChannel{std::move(r.channel)};
  }
  project::Change operator()(request::DeleteChannel& r) const {
    return project::change::DeleteChannel{std::move(r.id), r.force};
  }
  project::Change operator()(request::UpsertTags& r) const { return project::change::UpsertTags{std::move(r.tags)}; }
};

// The plan action of a previewed project change, in the form it was checked.
PlanAction action_of(project::Change change) {
  return std::visit(
      [](auto& c) -> PlanAction {
        using Kind = std::decay_t<decltype(c)>;
        namespace ch = project::change;
        if constexpr (std::is_same_v<Kind, ch::SaveScreen>) {
          return action::SaveScreen{std::move(c.screen), c.sync_tags};
        } else if constexpr (std::is_same_v<Kind, ch::PatchScreen>) {
          return action::PatchScreen{std::move(c.id), std::move(c.ops), c.sync_tags};
        } else if constexpr (std::is_same_v<Kind, ch::DeleteScreen>) {
          return action::DeleteScreen{std::move(c.id), c.cleanup_related};
        } else if constexpr (std::is_same_v<Kind, ch::ApplyBinding>) {
          return action::AutoBind{std::move(c.id), std::move(c.report)};
        } else if constexpr (std::is_same_v<Kind, ch::RenameTag>) {
          return action::RenameTag{std::move(c.from), std::move(c.to)};
        } else if constexpr (std::is_same_v<Kind, ch::DeleteTag>) {
          return action::DeleteTag{std::move(c.name)};
        } else if constexpr (std::is_same_v<Kind, ch::UpsertAlarmRule>) {
          return action::UpsertAlarmRule{std::move(c.rule)};
        } else if constexpr (std::is_same_v<Kind, ch::UpsertChannel>) {
          return action::UpsertChannel{std::move(c.channel)};
        } else if constexpr (std::is_same_v<Kind, ch::DeleteChannel>) {
          return action::DeleteChannel{std::move(c.id), c.force};
        } else if constexpr (std::is_same_v<Kind, ch::UpsertTags>) {
          return action::UpsertTags{std::move(c.tags)};
        } else {
          // The previews of plans give back the kind they were asked for:
          // one of the kinds above.
          std::abort();
        }
      },
      change);
}

// The plan preview of a project change's preview under `action_word`.
PlanPreview plan_preview_of(std::string_view action_word, project::ChangePreview changed) {
  PlanPreview p = preview::begin(action_word);
  p.errors = std::move(changed.problems);
  p.warnings = std::move(changed.warnings);
  p.impact = std::move(changed.impact);
  p.summary = std::move(changed.summary);
  return p;
}

// Previews a project change on the project as it is now.
asio::awaitable<core::Result<project::ChangePreview>> preview_change(const AppState& state, project::Change change) {
  const project::ChangeInputs inputs = follow_up::change_inputs(state);
  const ProjectStore& store = *state.project;
  auto step = [&store, &change, &inputs] { return project::preview(*store.snapshot(), std::move(change), inputs); };
  co_return co_await state.blocking.run(step);
}

asio::awaitable<core::Result<PlanPreview>> auto_bind(AppState state, request::AutoBind req) {
  const ProjectStore& store = *state.project;
  const std::string& id = req.id;
  auto load = [&store, &id] { return project::load_screen(store, id); };
  core::Result<std::optional<model::Screen>> loaded = co_await state.blocking.run(load);
  if (!loaded) co_return core::fail(std::move(loaded.error()));
  if (!*loaded) co_return core::fail(core::Error(fmt::format("找不到画面：{}", id), core::ErrorKind::kNotFound));
  std::vector<design::autobind::BindCandidate> candidates =
      co_await collect_bind_candidates(state, req.include_zentra, req.zentra_url);
  design::autobind::AutoBindReport report =
      design::autobind::auto_bind(**loaded, candidates, req.min_score, req.overwrite);
  // Nothing to bind is no problem of the request: neither executable nor
  // blocked.
  const bool binds = !report.matched.empty() || !report.status_bindings.empty();
  project::change::ApplyBinding binding{req.id, std::move(report)};
  auto changed = co_await preview_change(state, std::move(binding));
  if (!changed) co_return core::fail(std::move(changed.error()));
  project::Change checked = std::move(changed->change);
  PlanPreview p = plan_preview_of("auto_bind", std::move(*changed));
  if (binds) preview::decide(*state.plans, p, action_of(std::move(checked)));
  co_return p;
}

asio::awaitable<core::Result<PlanPreview>> dispatch(AppState state, PlanRequest request) {
  const std::string word(action_word(request));
  if (auto* r = std::get_if<request::AutoBind>(&request)) co_return co_await auto_bind(state, std::move(*r));
  if (auto* r = std::get_if<request::InstallPlugin>(&request)) {
    core::Result<PluginPlan> plan = co_await state.plugin_plans->build_install_plan(state, std::move(r->path));
    co_return co_await plugin_preview(state, std::move(plan));
  }
  if (auto* r = std::get_if<request::RollbackPlugin>(&request)) {
    co_return co_await plugin_preview(state, state.plugin_plans->build_rollback_plan(r->id));
  }
  if (auto* r = std::get_if<request::UninstallPlugin>(&request)) {
    co_return co_await plugin_preview(state, state.plugin_plans->build_uninstall_plan(r->id));
  }
  if (auto* r = std::get_if<request::PushProject>(&request)) {
    co_return co_await preview::push_project(state, std::move(*r));
  }
  project::Change change = std::visit(
      [](auto& r) -> project::Change {
        if constexpr (std::is_invocable_v<ChangeOf, decltype(r)>) {
          return ChangeOf{}(r);
        } else {
          // The requests that change no project file are answered above.
          std::abort();
        }
      },
      request);
  auto changed = co_await preview_change(state, std::move(change));
  if (!changed) co_return core::fail(std::move(changed.error()));
  project::Change checked = std::move(changed->change);
  PlanPreview p = plan_preview_of(word, std::move(*changed));
  preview::decide(*state.plans, p, action_of(std::move(checked)));
  co_return p;
}

}  // namespace

const j::RecordOf<PlanPreview>& json_record(std::type_identity<PlanPreview>) {
  static const auto r = j::Record::of<PlanPreview>("PlanPreview", {
      j::field<&PlanPreview::plan_id>("plan_id"),
      j::field<&PlanPreview::action>("action"),
      j::field<&PlanPreview::executable>("executable"),
      j::field<&PlanPreview::blocked>("blocked"),
      j::field<&PlanPreview::requires_confirmation>("requires_confirmation"),
      j::field<&PlanPreview::summary>("summary"),
      j::field<&PlanPreview::warnings>("warnings"),
      j::field<&PlanPreview::errors>("errors"),
      j::field<&PlanPreview::impact>("impact"),
      j::field<&PlanPreview::expires_in_sec>("expires_in_sec"),
  });
  return r;
}

j::Value PlanPreview::to_value() const { return j::to_value(*this); }

asio::awaitable<core::Result<PlanPreview>> preview_plan(AppState state, PlanRequest request) {
  co_return co_await dispatch(std::move(state), std::move(request));
}

PlanPreview store_if_executable(PlanStore& store, PluginPlan plan) {
  PlanPreview out = preview::begin(plan.action_label);
  out.summary = std::move(plan.summary);
  out.warnings = std::move(plan.warnings);
  out.errors = std::move(plan.errors);
  out.impact = std::move(plan.impact);
  out.executable = plan.action != nullptr && out.errors.empty();
  out.blocked = !out.executable;
  if (out.executable) {
    out.plan_id = create_plan(store, out.action, action::Plugin{std::move(plan.action)});
    out.expires_in_sec = kPlanLifetimeSec;
  }
  return out;
}

namespace preview {

std::string joined(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

PlanPreview begin(std::string_view action) {
  PlanPreview p;
  p.action = std::string(action);
  p.impact = j::Object();
  return p;
}

void decide(PlanStore& store, PlanPreview& preview, PlanAction plan) {
  preview.executable = preview.errors.empty();
  preview.blocked = !preview.executable;
  if (!preview.executable) return;
  preview.plan_id = create_plan(store, preview.action, std::move(plan));
  preview.expires_in_sec = kPlanLifetimeSec;
}

}  // namespace preview
}  // namespace vexa::server::mcp_plan
