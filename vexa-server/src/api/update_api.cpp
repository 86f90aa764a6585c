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

namespace vexa::server::update_api {

namespace {

asio::awaitable<Response> get(AppState state, Request req) {
  co_return api::json_reply(kHttpOk, update::status(*state.update, req.headers));
}

asio::awaitable<Response> check(AppState state, Request req) {
  if (!state.update->busy().load()) (void)co_await update::check_now(state.update);
  co_return api::json_reply(kHttpOk, update::status(*state.update, req.headers));
}

asio::awaitable<Response> apply(AppState state, Request req) {
  if (!peer::is_local_request(req.headers)) {
    co_return api::error_reply(api::local_only::refusal(api::local_only::kUpdateApply));
  }
  auto started = co_await update::request_apply(state.update, update::server_apply_parts(state));
  if (!started) co_return api::error_reply(started.error());
  co_return api::json_reply(kHttpAccepted, update::status(*state.update, req.headers));
}

}  // namespace

Router routes(const AppState& state) {
  Router table;
  table.get("/update", with_state(state, get))
      .post("/update/check", with_state(state, check), api::kNoBody)
      .post("/update/apply", with_state(state, apply), api::kNoBody);
  return table;
}

}  // namespace vexa::server::update_api
