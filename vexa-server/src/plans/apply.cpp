/*
 * Takes a confirmed plan out of the store, runs the executor for its kind and turns the result
 * into the answer for the caller. apply_plan() drives it: take() by id, then dispatch(), which
 * picks the executor by the type held in the variant, then a response built from the stored id and
 * label and the executor's summary and details. Plug-in changes and pushes are executed here, the
 * other kinds by the execute() overloads. Errors come back as result values, and a plan that was
 * taken is not put back here when its executor fails.
 */
#include "vexa-server/src/plans/apply.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/plans/apply_parts.hpp"
#include "vexa-server/src/plans/outside.hpp"
#include "vexa-server/src/plans/store.hpp"

namespace vexa::server::plans {
namespace {

namespace j = core::json;

// Plug-in changes and pushes check and write through their own services,
// after a project write in progress has ended.
asio::awaitable<void> after_project_writes(const net::AppState& state) {
  // The guard is released when this coroutine ends, so the caller goes on without holding the
  // lock: this waits for a writer already inside, but a new one may start right afterwards.
  auto guard = co_await state.write_lock->lock();
}

asio::awaitable<Outcome> plugin(net::AppState state, PluginAction plan) {
  co_await after_project_writes(state);
  core::Result<PluginApplied> done = co_await state.plugin_plans->apply_plugin_plan(state, std::move(plan.payload));
  if (!done) co_return core::fail(std::move(done.error()));
  co_return Applied{std::move(done->summary), std::move(done->details)};
}

asio::awaitable<Outcome> push_project(net::AppState state, PushProjectAction plan) {
  co_await after_project_writes(state);
  core::Result<j::Value> answer = co_await state.push->send_apply(state, plan.target, std::move(plan.token));
  if (!answer) co_return core::fail(std::move(answer.error()));
  // Copied out before `answer` is moved into the details below; it stays empty when the reply has
  // no string at result.preimport_snapshot.
  std::string snapshot;
  if (const j::Value* result = answer->find("result")) {
    if (const j::Value* s = result->find("preimport_snapshot"); s && s->kind() == j::Kind::kString) {
      snapshot = s->as_string();
    }
  }
  const PushTarget& target = *plan.target;
  Applied out;
  out.summary = fmt::format("已下发到「{}」（{}）；对方下发前的工程备份为 {}，要撤销可在设置页下发弹窗里点撤销",
                            target.name(), target.url(), snapshot);
  j::Object details;
  details.insert_or_assign("result", std::move(*answer));
  details.insert_or_assign("target", target.view());
  out.details = std::move(details);
  co_return out;
}

// Every kind has its executor: the visit does not compile otherwise.
asio::awaitable<Outcome> dispatch(net::AppState state, PlanAction plan) {
  // The lambda is not a coroutine and only creates the awaitable, so its branches must all return
  // the same type. The action is moved into the executor's by-value parameter, and the executor
  // runs at the co_await below, after the visit has returned.
  auto executing = std::visit(
      [&state](auto& a) {
        using Kind = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<Kind, PluginAction>) {
          return plugin(state, std::move(a));
        } else if constexpr (std::is_same_v<Kind, PushProjectAction>) {
          return push_project(state, std::move(a));
        } else {
          return plans::execute(state, std::move(a));
        }
      },
      plan);
  co_return co_await std::move(executing);
}

}  // namespace

// The record is built on the first call and shared from then on; the order of its list is the
// member order of the serialized answer.
const j::RecordOf<PlanApplyResponse>& json_record(std::type_identity<PlanApplyResponse>) {
  static const auto r =
      j::Record::of<PlanApplyResponse>("PlanApplyResponse", {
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

asio::awaitable<core::Result<PlanApplyResponse>> apply_plan(net::AppState state, std::string plan_id) {
  std::optional<PendingPlan> taken = state.plans->take(plan_id);
  if (!taken) co_return core::fail(core::Error(std::string(kPlanGone), core::ErrorKind::kGone));
  // Only the action is moved out, so the id and the label in `taken` are still there for the
  // answer.
  Outcome done = co_await dispatch(state, std::move(taken->action));
  if (!done) co_return core::fail(std::move(done.error()));
  // The id comes from the stored plan, not from the argument, so white space passed around it does
  // not reach the answer.
  co_return PlanApplyResponse{true, std::move(taken->id), std::move(taken->action_label), std::move(done->summary),
                              std::move(done->details)};
}

}  // namespace vexa::server::plans
