#include "vexa-server/src/plans/preview.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/plans/preview_parts.hpp"

namespace vexa::server::mcp_plan {
namespace {

namespace j = core::json;

asio::awaitable<core::Result<PlanPreview>> plugin_preview(AppState state, core::Result<PluginPlan> plan) {
  if (!plan) co_return core::fail(std::move(plan.error()));
  co_return store_if_executable(*state.plans, std::move(*plan));
}

// The previews that read only project files and the runtime's state; none
// for the others.
std::optional<core::Result<PlanPreview>> blocking_preview(const AppState& s, PlanRequest& request) {
  using namespace preview;
  if (auto* r = std::get_if<request::SaveScreen>(&request)) return save_screen(s, std::move(*r));
  if (auto* r = std::get_if<request::PatchScreen>(&request)) return patch_screen(s, std::move(*r));
  if (auto* r = std::get_if<request::DeleteScreen>(&request)) return delete_screen(s, std::move(*r));
  if (auto* r = std::get_if<request::RenameTag>(&request)) return rename_tag(s, std::move(*r));
  if (auto* r = std::get_if<request::DeleteTag>(&request)) return delete_tag(s, std::move(*r));
  if (auto* r = std::get_if<request::UpsertAlarmRule>(&request)) return upsert_alarm_rule(s, std::move(*r));
  if (auto* r = std::get_if<request::UpsertChannel>(&request)) return upsert_channel(s, std::move(*r));
  if (auto* r = std::get_if<request::DeleteChannel>(&request)) return delete_channel(s, std::move(*r));
  if (auto* r = std::get_if<request::UpsertTags>(&request)) return upsert_tags(s, std::move(*r));
  return std::nullopt;
}

asio::awaitable<core::Result<PlanPreview>> dispatch(AppState state, PlanRequest request) {
  const AppState& s = state;
  auto step = [&s, &request] { return blocking_preview(s, request); };
  std::optional<core::Result<PlanPreview>> done = co_await state.blocking.run(step);
  if (done) co_return std::move(*done);
  if (auto* r = std::get_if<request::AutoBind>(&request)) co_return co_await preview::auto_bind(state, std::move(*r));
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
  co_return co_await preview::push_project(state, std::move(std::get<request::PushProject>(request)));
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
