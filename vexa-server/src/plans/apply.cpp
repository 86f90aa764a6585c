#include "vexa-server/src/plans/apply.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/plans/apply_parts.hpp"
#include "vexa-server/src/plans/outside.hpp"
#include "vexa-server/src/plans/store.hpp"

namespace vexa::server::mcp_plan {
namespace {

namespace j = core::json;
using apply::Outcome;
using apply::WriteGuard;

// Plug-in changes and pushes check and write through their own services;
// the lock only waited for a project write in progress to end.
asio::awaitable<Outcome> plugin(AppState state, action::Plugin plan, WriteGuard& lock) {
  lock.release();
  core::Result<PluginApplied> done = co_await state.plugin_plans->apply_plugin_plan(state, std::move(plan.payload));
  if (!done) co_return core::fail(std::move(done.error()));
  co_return apply::Applied{std::move(done->summary), std::move(done->details)};
}

asio::awaitable<Outcome> push_project(AppState state, action::PushProject plan, WriteGuard& lock) {
  lock.release();
  core::Result<j::Value> answer = co_await state.push->send_apply(state, plan.target, std::move(plan.token));
  if (!answer) co_return core::fail(std::move(answer.error()));
  std::string snapshot;
  if (const j::Value* result = answer->find("result")) {
    if (const j::Value* s = result->find("preimport_snapshot"); s && s->kind() == j::Kind::kString) {
      snapshot = s->as_string();
    }
  }
  const action::PushTarget& target = *plan.target;
  apply::Applied out;
  out.summary = fmt::format("已下发到「{}」（{}）；对方下发前的工程备份为 {}，要撤销可在设置页下发弹窗里点撤销", target.name(),
                            target.url(), snapshot);
  j::Object details;
  details.insert_or_assign("result", std::move(*answer));
  details.insert_or_assign("target", target.view());
  out.details = std::move(details);
  co_return out;
}

asio::awaitable<Outcome> dispatch(AppState state, PlanAction plan, WriteGuard& lock) {
  using namespace apply;
  if (auto* a = std::get_if<action::SaveScreen>(&plan)) co_return co_await save_screen(state, std::move(*a), lock);
  if (auto* a = std::get_if<action::PatchScreen>(&plan)) co_return co_await patch_screen(state, std::move(*a), lock);
  if (auto* a = std::get_if<action::DeleteScreen>(&plan)) co_return co_await delete_screen(state, std::move(*a), lock);
  if (auto* a = std::get_if<action::AutoBind>(&plan)) co_return co_await auto_bind(state, std::move(*a), lock);
  if (auto* a = std::get_if<action::RenameTag>(&plan)) co_return co_await rename_tag(state, std::move(*a), lock);
  if (auto* a = std::get_if<action::DeleteTag>(&plan)) co_return co_await delete_tag(state, std::move(*a), lock);
  if (auto* a = std::get_if<action::UpsertAlarmRule>(&plan)) {
    co_return co_await upsert_alarm_rule(state, std::move(*a), lock);
  }
  if (auto* a = std::get_if<action::UpsertChannel>(&plan)) co_return co_await upsert_channel(state, std::move(*a), lock);
  if (auto* a = std::get_if<action::DeleteChannel>(&plan)) co_return co_await delete_channel(state, std::move(*a), lock);
  if (auto* a = std::get_if<action::UpsertTags>(&plan)) co_return co_await upsert_tags(state, std::move(*a), lock);
  if (auto* a = std::get_if<action::Plugin>(&plan)) co_return co_await plugin(state, std::move(*a), lock);
  co_return co_await push_project(state, std::move(std::get<action::PushProject>(plan)), lock);
}

}  // namespace

const j::RecordOf<PlanApplyResponse>& json_record(std::type_identity<PlanApplyResponse>) {
  static const auto r = j::Record::of<PlanApplyResponse>("PlanApplyResponse", {
      j::field<&PlanApplyResponse::ok>("ok"),
      j::field<&PlanApplyResponse::plan_id>("plan_id"),
      j::field<&PlanApplyResponse::action>("action"),
      j::field<&PlanApplyResponse::summary>("summary"),
      j::field<&PlanApplyResponse::details>("details"),
  });
  return r;
}

std::string PlanApplyResponse::serialize() const { return j::to_compact(*this, core::NumberForm::kApi); }

j::Value PlanApplyResponse::to_value() const { return j::to_value(*this); }

asio::awaitable<core::Result<PlanApplyResponse>> apply_plan(AppState state, std::string plan_id) {
  std::optional<PendingPlan> taken = state.plans->take(plan_id);
  if (!taken) co_return core::fail(core::Error(std::string(kPlanGone), core::ErrorKind::kNotFound));
  WriteGuard lock = co_await state.write_lock->lock();
  Outcome done = co_await dispatch(state, std::move(taken->action), lock);
  lock.release();
  if (!done) co_return core::fail(std::move(done.error()));
  co_return PlanApplyResponse{true, std::move(taken->id), std::move(taken->action_label), std::move(done->summary),
                              std::move(done->details)};
}

}  // namespace vexa::server::mcp_plan
