/*
 * Turns a plan request into a preview and, when nothing blocks it, into a stored pending plan.
 * preview_plan() hands the request to dispatch(), which picks a path by the request's type.
 * Project changes are converted by change_of(), checked by project::preview() and converted back
 * by action_of(). Plug-in changes are planned by their own service and end in
 * store_if_executable(), and pushes go to push_project(). Checks and plan storage of project and
 * plug-in changes run on the blocking pool, and each coroutine keeps what that work refers to in
 * its own frame until it is done.
 */
#include "vexa-server/src/plans/preview.hpp"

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
#include "vexa-server/src/follow_up/write_follow_up.hpp"

namespace vexa::server::plans {
namespace {

namespace j = core::json;

// Last step of the three plug-in previews. A plan that could not be built is passed on as a
// failure, while a plan that merely carries errors becomes a blocked preview.
asio::awaitable<core::Result<PlanPreview>> plugin_preview(net::AppState state, core::Result<PluginPlan> plan) {
  if (!plan) co_return core::fail(std::move(plan.error()));
  // Storing the plan writes its file: on the blocking pool.
  PlanStore& plans = *state.plans;
  // The plan is moved into a local because the job on the pool refers to it. The local outlives
  // the job, as the coroutine resumes only once the job has finished.
  PluginPlan taken = std::move(*plan);
  auto keep = [&plans, &taken] { return store_if_executable(plans, std::move(taken)); };
  co_return co_await state.blocking.run(keep);
}

namespace ch = project::change;

// The change of the project that a request proposes, and the plan action of
// that change as its preview checked it: one overload per kind.
ch::SaveScreen change_of(SaveScreenRequest r) { return {std::move(r.screen), r.sync_tags}; }
// These overloads are chosen at compile time by the template in Preview, so a new project request
// needs one here, or an operator() of its own. Auto-bind has no overload, since its change exists
// only after the matching has run.
ch::PatchScreen change_of(PatchScreenRequest r) { return {std::move(r.id), std::move(r.ops), r.sync_tags}; }
ch::DeleteScreen change_of(DeleteScreenRequest r) { return {std::move(r.id), r.cleanup_related}; }
ch::RenameTag change_of(RenameTagRequest r) { return {std::move(r.from), std::move(r.to)}; }
ch::DeleteTag change_of(DeleteTagRequest r) { return {std::move(r.name)}; }
ch::UpsertAlarmRule change_of(UpsertAlarmRuleRequest r) { return {std::move(r.rule)}; }
ch::UpsertChannel change_of(UpsertChannelRequest r) { return {std::move(r.channel)}; }
ch::DeleteChannel change_of(DeleteChannelRequest r) { return {std::move(r.id), r.force}; }
ch::UpsertTags change_of(UpsertTagsRequest r) { return {std::move(r.tags)}; }

PlanAction action_of(ch::SaveScreen c) { return SaveScreenAction{std::move(c.screen), c.sync_tags}; }
PlanAction action_of(ch::PatchScreen c) { return PatchScreenAction{std::move(c.id), std::move(c.ops), c.sync_tags}; }
PlanAction action_of(ch::DeleteScreen c) { return DeleteScreenAction{std::move(c.id), c.cleanup_related}; }
// The stored action carries the finished report rather than the request's options, so the plan
// holds the very matches that the preview showed.
PlanAction action_of(ch::ApplyBinding c) { return AutoBindAction{std::move(c.id), std::move(c.report)}; }
PlanAction action_of(ch::RenameTag c) { return RenameTagAction{std::move(c.from), std::move(c.to)}; }
PlanAction action_of(ch::DeleteTag c) { return DeleteTagAction{std::move(c.name)}; }
PlanAction action_of(ch::UpsertAlarmRule c) { return UpsertAlarmRuleAction{std::move(c.rule)}; }
PlanAction action_of(ch::UpsertChannel c) { return UpsertChannelAction{std::move(c.channel)}; }
PlanAction action_of(ch::DeleteChannel c) { return DeleteChannelAction{std::move(c.id), c.force}; }
PlanAction action_of(ch::UpsertTags c) { return UpsertTagsAction{std::move(c.tags)}; }

// The plan preview of a project change's preview under `action_word`.
PlanPreview plan_preview_of(std::string_view action_word, project::ChangePreview changed) {
  // Takes over only the texts and the impact. The flags and the plan id keep the defaults of
  // begin() until decide() sets them.
  PlanPreview p = plans::begin(action_word);
  p.errors = std::move(changed.problems);
  p.warnings = std::move(changed.warnings);
  p.impact = std::move(changed.impact);
  p.summary = std::move(changed.summary);
  return p;
}

// Previews the project change `change` on the project as it is now, and
// stores the checked change as a plan under `word` when nothing blocks it
// and `store` allows (a binding with nothing to bind is not stored).
template <typename Kind>
asio::awaitable<core::Result<PlanPreview>> previewed(net::AppState state, std::string word, Kind change,
                                                     bool store = true) {
  const project::ChangeInputs inputs = follow_up::change_inputs(state);
  const net::ProjectStore& project = *state.project;
  // The snapshot is taken inside the job, so that project reads happen on the pool. The change is
  // moved away here and must not be read afterwards; the checked one comes back in the result.
  auto step = [&project, &change, &inputs] { return project::preview(*project.snapshot(), std::move(change), inputs); };
  core::Result<project::ChangePreview> changed = co_await state.blocking.run(step);
  // A failure here means that the preview itself could not be made. Problems of the change arrive
  // in `problems` instead and lead to a blocked preview.
  if (!changed) co_return core::fail(std::move(changed.error()));
  // A preview gives back the kind it was asked for.
  Kind checked = std::get<Kind>(std::move(changed->change));
  // The change was moved out of the result just before, so the rest can now be given away whole.
  // With the two steps swapped, the change would be read from a result already handed over.
  PlanPreview p = plan_preview_of(word, std::move(*changed));
  // Without storing, decide() is skipped too, so `executable` and `blocked` both stay false and
  // the preview has no plan id.
  if (store) {
    PlanStore& plans = *state.plans;
    PlanAction action = action_of(std::move(checked));
    auto keep = [&plans, &p, &action] { plans::decide(plans, p, std::move(action)); };
    co_await state.blocking.run(keep);
  }
  co_return p;
}

// Matches the screen's parts against the candidates first and then previews the outcome like other
// project changes. The coroutine owns `req`, so the reference to its id stays valid across the
// suspensions.
asio::awaitable<core::Result<PlanPreview>> auto_bind(net::AppState state, AutoBindRequest req) {
  const net::ProjectStore& store = *state.project;
  const std::string& id = req.id;
  auto load = [&store, &id] { return project::load_screen(store, id); };
  core::Result<std::optional<model::Screen>> loaded = co_await state.blocking.run(load);
  if (!loaded) co_return core::fail(std::move(loaded.error()));
  // The outer result tells whether the read worked, the inner optional whether the screen exists.
  // A missing screen ends the preview as a not-found failure, before any candidates are collected.
  if (!*loaded) co_return core::fail(core::Error(fmt::format("找不到画面：{}", id), core::ErrorKind::kNotFound));
  std::vector<design::autobind::BindCandidate> candidates =
      co_await collect_bind_candidates(state, req.include_zentra, req.zentra_url);
  design::autobind::AutoBindReport report =
      design::autobind::auto_bind(**loaded, candidates, req.min_score, req.overwrite);
  // Nothing to bind is no problem of the request: neither executable nor
  // blocked.
  const bool binds = !report.matched.empty() || !report.status_bindings.empty();
  // The id is copied and the report moved, so `binds` has to be worked out before this line. With
  // no matched entry and one status binding it is true and the plan may be stored; with neither it
  // is false.
  ch::ApplyBinding binding{req.id, std::move(report)};
  co_return co_await previewed(state, std::string(info_of(PlanKind::kAutoBind).word), std::move(binding), binds);
}

// The preview of each kind of request: the project changes through
// project::preview, the others through their own services.
struct Preview {
  // The operators are plain functions that return coroutines not yet started. Whatever such a
  // coroutine needs must go in by value, because this visitor is a temporary and is gone before
  // the coroutine runs.
  net::AppState state;
  // Read only by the template operator; the other paths get their word elsewhere, the plug-in
  // plans for instance from their label.
  std::string word;

  asio::awaitable<core::Result<PlanPreview>> operator()(AutoBindRequest& r) const {
    return auto_bind(state, std::move(r));
  }
  asio::awaitable<core::Result<PlanPreview>> operator()(InstallPluginRequest& r) const {
    return install(state, std::move(r.path));
  }
  asio::awaitable<core::Result<PlanPreview>> operator()(RollbackPluginRequest& r) const {
    return removal(state, state.plugin_plans->build_rollback_plan(state, std::move(r.id)));
  }
  asio::awaitable<core::Result<PlanPreview>> operator()(UninstallPluginRequest& r) const {
    return removal(state, state.plugin_plans->build_uninstall_plan(state, std::move(r.id)));
  }
  asio::awaitable<core::Result<PlanPreview>> operator()(PushProjectRequest& r) const {
    return plans::push_project(state, std::move(r));
  }
  // Takes the request types that have no operator of their own. For the others both forms match
  // equally well, and the language then prefers the one that is no template.
  template <typename Request>
  asio::awaitable<core::Result<PlanPreview>> operator()(Request& r) const {
    return previewed(state, word, change_of(std::move(r)));
  }

  static asio::awaitable<core::Result<PlanPreview>> install(net::AppState state, std::string path) {
    core::Result<PluginPlan> plan = co_await state.plugin_plans->build_install_plan(state, std::move(path));
    co_return co_await plugin_preview(state, std::move(plan));
  }
  // Shared by rollback and uninstall, which differ only in the service call. That call is made by
  // the operator, and the coroutine it returns is awaited here.
  static asio::awaitable<core::Result<PlanPreview>> removal(net::AppState state,
                                                            asio::awaitable<core::Result<PluginPlan>> building) {
    core::Result<PluginPlan> plan = co_await std::move(building);
    co_return co_await plugin_preview(state, std::move(plan));
  }
};

asio::awaitable<core::Result<PlanPreview>> dispatch(net::AppState state, PlanRequest request) {
  // The word is read before the visit, which moves the contents out of the request.
  std::string word(action_word(request));
  // Visiting only creates the coroutine; its work starts at the await below. The request is passed
  // as an lvalue because the operators take a non-const reference and move from it.
  auto previewing = std::visit(Preview{std::move(state), std::move(word)}, request);
  co_return co_await std::move(previewing);
}

}  // namespace

const j::RecordOf<PlanPreview>& json_record(std::type_identity<PlanPreview>) {
  // Built once, on the first call, and shared from then on. The order of the fields here is the
  // order in which they are written.
  static const auto r = j::Record::of<PlanPreview>(
      "PlanPreview", {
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

asio::awaitable<core::Result<PlanPreview>> preview_plan(net::AppState state, PlanRequest request) {
  co_return co_await dispatch(std::move(state), std::move(request));
}

PlanPreview store_if_executable(PlanStore& store, PluginPlan plan) {
  PlanPreview out = plans::begin(plan.action_label);
  out.summary = std::move(plan.summary);
  out.warnings = std::move(plan.warnings);
  out.errors = std::move(plan.errors);
  out.impact = std::move(plan.impact);
  // Unlike decide(), this also needs an action: a plan without errors but with nothing to carry
  // out is blocked. In both cases exactly one of the two flags ends up true.
  out.executable = plan.action != nullptr && out.errors.empty();
  out.blocked = !out.executable;
  if (out.executable) {
    // The action is moved out last, after the null test above has read it.
    out.plan_id = create_plan(store, out.action, PluginAction{std::move(plan.action)});
    out.expires_in_sec = kPlanLifetimeSec;
  }
  return out;
}

std::string joined(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) {
    // The separator is added only once some text is there, so "a" and "b" give "a；b" with the
    // separator "；", a single part stays as it is, and an empty list gives an empty string.
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

PlanPreview begin(std::string_view action) {
  PlanPreview p;
  p.action = std::string(action);
  // Starts the impact as an empty JSON object, so a preview whose caller sets none still has an
  // object there.
  p.impact = j::Object();
  return p;
}

void decide(PlanStore& store, PlanPreview& preview, PlanAction plan) {
  // Only errors count; warnings do not block. The caller must therefore have added all its errors
  // before calling this, as later ones would not undo the stored plan.
  preview.executable = preview.errors.empty();
  preview.blocked = !preview.executable;
  // A blocked plan is simply dropped, which leaves the plan id and the lifetime absent.
  if (!preview.executable) return;
  preview.plan_id = create_plan(store, preview.action, std::move(plan));
  preview.expires_in_sec = kPlanLifetimeSec;
}

}  // namespace vexa::server::plans
