#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The plan card endpoints: a person applies or cancels, from its card in
// the chat, a change plan that the agent proposed. Applying changes the
// project and is allowed only from the server's own machine; cancelling is
// open to every caller.
namespace vexa::server::api {

// What applying a plan gave: the summary shown on the card and the whole
// answer ({"ok", "plan_id", "action", "summary", "details"}) as compact JSON.
struct AppliedPlan {
  std::string summary;
  std::string answer;
};

// Applies the pending plan `plan_id` to the project: takes it out of the
// plan store first (so it is applied at most once, whatever the outcome),
// then re-checks and performs it under AppState::write_lock. A failure
// carries one message for people; a plan that is not held fails with kGone.
using PlanApplier = std::function<asio::awaitable<core::Result<AppliedPlan>>(net::AppState state, std::string plan_id)>;

// The applier the routes use.
PlanApplier plan_applier();

// The card texts.
inline constexpr std::string_view kCardCancelledText = "已取消执行";

// POST /agent/plans/{plan_id}/apply with `apply`: 403 for a remote caller
// (nothing happens); 200 with the answer and the cards of the plan
// "applied"; 410 with the message and the cards "expired" when the plan is
// gone (kGone); otherwise the message and the cards as they were: 500 for a
// storage failure, 502 for a failing peer, 400 for every refusal of the
// re-check. A failure to update the cards is ignored.
asio::awaitable<net::Response> apply_plan_card_with(net::AppState state, net::Request req, PlanApplier apply);
asio::awaitable<net::Response> apply_plan_card(net::AppState state, net::Request req);

// POST /agent/plans/{plan_id}/cancel: drops the plan and its file when held
// and marks its cards "cancelled"; always 200 {"ok":true,"plan_id","status"}.
asio::awaitable<net::Response> cancel_plan_card(net::AppState state, net::Request req);

}  // namespace vexa::server::api
