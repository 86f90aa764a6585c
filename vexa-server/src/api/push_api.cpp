#include "vexa-server/src/api/push_api.hpp"

#include <utility>

#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/push_receive_api.hpp"
#include "vexa-server/src/api/push_send_api.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/api/request_target.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/push/receive.hpp"

namespace vexa::server::push_api {

namespace {

Response answer(const core::Result<std::string>& result) {
  if (!result) return api::error_reply(result.error());
  return Response::json_text(kHttpOk, *result);
}

// The request as the receiving operations take it; the body moved out.
push::SignedRequest signed_request(Request& req, std::string body) {
  std::string target = api::request_target(req);
  return push::SignedRequest{std::move(req.headers), std::move(target), std::move(body), nullptr};
}

// The apply and the undo: a small JSON body in memory.
template <typename Operation>
asio::awaitable<Response> small_body_call(AppState state, Request req, Operation operation) {
  auto body = read_body(req);
  if (!body) co_return std::move(body.error());
  std::string bytes(*body);
  push::SignedRequest signed_req = signed_request(req, std::move(bytes));
  auto result = co_await operation(std::move(state), std::move(signed_req));
  co_return answer(result);
}

}  // namespace

asio::awaitable<Response> in_hello(AppState state, Request req) {
  push::SignedRequest signed_req = signed_request(req, {});
  auto result = co_await push::receive_hello(std::move(state), std::move(signed_req));
  co_return answer(result);
}

asio::awaitable<Response> in_last_push(AppState state, Request req) {
  push::SignedRequest signed_req = signed_request(req, {});
  auto result = co_await push::receive_last_push(std::move(state), std::move(signed_req));
  co_return answer(result);
}

asio::awaitable<Response> in_precheck(AppState state, Request req) {
  const api::QueryReader query(req);
  auto keep_comm = query.u8("keep_comm");
  if (!keep_comm) co_return std::move(keep_comm.error());
  auto from = query.text("from");
  if (!from) co_return std::move(from.error());
  if (auto spooled = read_spooled_body(req); !spooled) co_return std::move(spooled.error());
  push::SignedRequest signed_req = signed_request(req, std::move(req.body));
  signed_req.body_file = std::move(req.body_file);
  const bool keep = keep_comm->value_or(0) != 0;
  auto result =
      co_await push::receive_precheck(std::move(state), std::move(signed_req), std::move(from->value_or("")), keep);
  co_return answer(result);
}

asio::awaitable<std::optional<Response>> in_precheck_head(AppState state, const Request& req) {
  const api::QueryReader query(req);
  if (auto keep_comm = query.u8("keep_comm"); !keep_comm) co_return std::move(keep_comm.error());
  if (auto from = query.text("from"); !from) co_return std::move(from.error());
  auto passed = co_await push::receive_precheck_head(std::move(state), req.headers);
  if (!passed) co_return api::error_reply(passed.error());
  co_return std::nullopt;
}

HeadCheck in_precheck_check(AppState state) {
  return [state = std::move(state)](const Request& req) { return in_precheck_head(state, req); };
}

asio::awaitable<Response> in_apply(AppState state, Request req) {
  auto apply = [](AppState s, push::SignedRequest r) { return push::receive_apply(std::move(s), std::move(r)); };
  co_return co_await small_body_call(std::move(state), std::move(req), apply);
}

asio::awaitable<Response> in_undo(AppState state, Request req) {
  auto undo = [](AppState s, push::SignedRequest r) { return push::receive_undo(std::move(s), std::move(r)); };
  co_return co_await small_body_call(std::move(state), std::move(req), undo);
}

Router routes(const AppState& state) {
  Router table;
  table.get("/push/in/hello", with_state(state, in_hello))
      .get("/push/in/last", with_state(state, in_last_push))
      .post("/push/in/precheck", with_state(state, in_precheck), api::kPackageLimit, in_precheck_check(state))
      .post("/push/in/apply", with_state(state, in_apply))
      .post("/push/in/undo", with_state(state, in_undo))
      .get("/push/receive", with_state(state, get_receive))
      .put("/push/receive", with_state(state, put_receive))
      .post("/push/receive/rotate", with_state(state, rotate_receive), api::kNoBody)
      .get("/push/targets", with_state(state, list_targets))
      .post("/push/targets", with_state(state, add_target))
      .del("/push/targets/{id}", with_state(state, delete_target), api::kNoBody)
      .post("/push/targets/{id}/hello", with_state(state, hello_target), api::kNoBody)
      .post("/push/out/precheck", with_state(state, out_precheck))
      .post("/push/out/apply", with_state(state, out_apply))
      .post("/push/out/undo", with_state(state, out_undo))
      .post("/push/out/last", with_state(state, out_last));
  return table;
}

}  // namespace vexa::server::push_api
