/*
 * Serves the update status, starts a check and requests an install. All three handlers work on the
 * shared state.update and finish with its current status, so a client can read progress from any
 * of the answers.
 */
#include "vexa-server/src/api/update_api.hpp"

#include <memory>
#include <utility>

#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/update/apply.hpp"
#include "vexa-server/src/update/update_state.hpp"

namespace vexa::server::api {

namespace {

asio::awaitable<net::Response> get(net::AppState state, net::Request req) {
  co_return api::json_reply(net::kHttpOk, update::status(*state.update, req.headers));
}

asio::awaitable<net::Response> check(net::AppState state, net::Request req) {
  // While an update is busy no new check starts, and the outcome of a check is discarded here: the
  // reply is 200 with the status either way.
  if (!state.update->busy().load()) (void)co_await update::check_now(state.update);
  co_return api::json_reply(net::kHttpOk, update::status(*state.update, req.headers));
}

asio::awaitable<net::Response> apply(net::AppState state, net::Request req) {
  // The local test comes first, so a refused request never reaches request_apply.
  if (!net::is_local_request(req.headers)) {
    co_return api::error_reply(refusal(kUpdateApply));
  }
  auto started = co_await update::request_apply(state.update, update::server_apply_parts(state));
  if (!started) co_return api::error_reply(started.error());
  // 202 rather than 200: the request was accepted, and the status shows how far it has come.
  co_return api::json_reply(net::kHttpAccepted, update::status(*state.update, req.headers));
}

}  // namespace

// Both POST routes are registered with kNoBody, as their handlers read only the headers.
net::Router update_routes(const net::AppState& state) {
  net::Router table;
  table.get("/update", net::with_state(state, get))
      .post("/update/check", net::with_state(state, check), kNoBody)
      .post("/update/apply", net::with_state(state, apply), kNoBody);
  return table;
}

}  // namespace vexa::server::api
