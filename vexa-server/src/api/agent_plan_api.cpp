#include "vexa-server/src/api/agent_plan_api.hpp"

#include <utility>

#include "vexa-agent/src/service.hpp"
#include "vexa-agent/src/session_store.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/plans/apply.hpp"
#include "vexa-server/src/plans/store.hpp"
#include "vexa-server/src/net/peer.hpp"

namespace vexa::server::api {

namespace {

namespace store = agent::store;

std::string plan_id_of(const net::Request& req) { return std::string(req.param("plan_id").value_or("")); }

// The error a failed application answers with: a plan no longer held is
// gone (410), a failure to store or to reach a peer keeps its kind, and
// every refusal of the plan by the project as it is now (its re-check) is a
// refused request (400).
core::Error answered_as(core::Error error) {
  switch (error.kind()) {
    case core::ErrorKind::kGone:
    case core::ErrorKind::kInternal:
    case core::ErrorKind::kPeer: return error;
    default: return error.with_kind(core::ErrorKind::kInvalid);
  }
}

// Sets the cards of `plan_id`; a failure of the store is ignored, the
// answer stays as without it.
asio::awaitable<void> mark_cards(const net::AppState& state, const std::string& plan_id, std::string_view status,
                                 const std::string& text) {
  if (!state.agent) co_return;
  (void)co_await state.agent->sessions(
      [&plan_id, &status, &text](store::SessionStore& s) { return s.set_plan_card_status(plan_id, status, text); });
}

std::string cancel_answer(std::string_view plan_id) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("ok");
  w.boolean(true);
  w.key("plan_id");
  w.string(plan_id);
  w.key("status");
  w.string(store::kCardCancelled);
  w.end_object();
  return out;
}

asio::awaitable<core::Result<AppliedPlan>> apply_held_plan(net::AppState state, std::string plan_id) {
  core::Result<plans::PlanApplyResponse> applied = co_await plans::apply_plan(std::move(state), std::move(plan_id));
  if (!applied) co_return core::fail(std::move(applied.error()));
  AppliedPlan out;
  out.summary = applied->summary;
  out.answer = applied->serialize();
  co_return out;
}

}  // namespace

PlanApplier plan_applier() { return apply_held_plan; }

asio::awaitable<net::Response> apply_plan_card_with(net::AppState state, net::Request req, PlanApplier apply) {
  if (!net::is_local_request(req.headers)) {
    co_return api::error_reply(refusal(kPlanApply));
  }
  const std::string plan_id = plan_id_of(req);
  core::Result<AppliedPlan> applied = co_await apply(state, plan_id);
  if (applied) {
    co_await mark_cards(state, plan_id, store::kCardApplied, applied->summary);
    co_return net::Response::json_text(net::kHttpOk, std::move(applied->answer));
  }
  if (applied.error().kind() == core::ErrorKind::kGone) {
    co_await mark_cards(state, plan_id, store::kCardExpired, applied.error().message());
  }
  co_return api::error_reply(answered_as(std::move(applied.error())));
}

asio::awaitable<net::Response> apply_plan_card(net::AppState state, net::Request req) {
  co_return co_await apply_plan_card_with(std::move(state), std::move(req), plan_applier());
}

asio::awaitable<net::Response> cancel_plan_card(net::AppState state, net::Request req) {
  const std::string plan_id = plan_id_of(req);
  // discard() trims the id, holds the store's lock only while it drops the
  // plan and its file, and ignores a file that cannot be removed.
  auto drop = [&state, &plan_id] { return state.plans && state.plans->discard(plan_id); };
  const bool held = co_await state.blocking.run(drop);
  if (!held) {
    // Nothing was cancelled: the plan is gone as for an apply, and its
    // cards say so.
    const std::string gone(plans::kPlanGone);
    co_await mark_cards(state, plan_id, store::kCardExpired, gone);
    co_return api::error_reply(core::Error(gone, core::ErrorKind::kGone));
  }
  const std::string text(kCardCancelledText);
  co_await mark_cards(state, plan_id, store::kCardCancelled, text);
  co_return net::Response::json_text(net::kHttpOk, cancel_answer(plan_id));
}

}  // namespace vexa::server::api
