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

namespace vexa::server::api {

namespace {

net::Response answer(const core::Result<std::string>& result) {
  if (!result) return api::error_reply(result.error());
  return net::Response::json_text(net::kHttpOk, *result);
}

// The request as the receiving operations take it; the body moved out.
push::SignedRequest signed_request(net::Request& req, std::string body) {
  std::string target = api::request_target(req);
  return push::SignedRequest{std::move(req.headers), std::move(target), std::move(body), nullptr, nullptr};
}

// The apply and the undo: a small JSON body in memory.
template <typename Operation>
asio::awaitable<net::Response> small_body_call(net::AppState state, net::Request req, Operation operation) {
  auto body = net::read_body(req);
  if (!body) co_return std::move(body.error());
  std::string bytes(*body);
  push::SignedRequest signed_req = signed_request(req, std::move(bytes));
  auto result = co_await operation(std::move(state), std::move(signed_req));
  co_return answer(result);
}

}  // namespace

asio::awaitable<net::Response> in_hello(net::AppState state, net::Request req) {
  push::SignedRequest signed_req = signed_request(req, {});
  auto result = co_await push::receive_hello(std::move(state), std::move(signed_req));
  co_return answer(result);
}

asio::awaitable<net::Response> in_last_push(net::AppState state, net::Request req) {
  push::SignedRequest signed_req = signed_request(req, {});
  auto result = co_await push::receive_last_push(std::move(state), std::move(signed_req));
  co_return answer(result);
}

asio::awaitable<net::Response> in_precheck(net::AppState state, net::Request req) {
  const QueryReader query(req);
  auto keep_comm = query.u8("keep_comm");
  if (!keep_comm) co_return std::move(keep_comm.error());
  auto from = query.text("from");
  if (!from) co_return std::move(from.error());
  if (auto spooled = net::read_spooled_body(req); !spooled) co_return std::move(spooled.error());
  push::SignedRequest signed_req = signed_request(req, std::move(req.body));
  signed_req.body_file = std::move(req.body_file);
  signed_req.admission = std::move(req.head_hold);
  const bool keep = keep_comm->value_or(0) != 0;
  auto result =
      co_await push::receive_precheck(std::move(state), std::move(signed_req), std::move(from->value_or("")), keep);
  co_return answer(result);
}

asio::awaitable<std::optional<net::Response>> in_precheck_head(net::AppState state, net::Request& req) {
  const QueryReader query(req);
  if (auto keep_comm = query.u8("keep_comm"); !keep_comm) co_return std::move(keep_comm.error());
  if (auto from = query.text("from"); !from) co_return std::move(from.error());
  auto admitted = co_await push::receive_precheck_head(std::move(state), req.headers);
  if (!admitted) co_return api::error_reply(admitted.error());
  req.head_hold = std::move(*admitted);
  co_return std::nullopt;
}

net::HeadCheck in_precheck_check(net::AppState state) {
  return [state = std::move(state)](net::Request& req) { return in_precheck_head(state, req); };
}

asio::awaitable<net::Response> in_apply(net::AppState state, net::Request req) {
  auto apply = [](net::AppState s, push::SignedRequest r) { return push::receive_apply(std::move(s), std::move(r)); };
  co_return co_await small_body_call(std::move(state), std::move(req), apply);
}

asio::awaitable<net::Response> in_undo(net::AppState state, net::Request req) {
  auto undo = [](net::AppState s, push::SignedRequest r) { return push::receive_undo(std::move(s), std::move(r)); };
  co_return co_await small_body_call(std::move(state), std::move(req), undo);
}

net::Router push_routes(const net::AppState& state) {
  net::Router table;
  table.get("/push/in/hello", net::with_state(state, in_hello))
      .get("/push/in/last", net::with_state(state, in_last_push))
      .post("/push/in/precheck", net::with_state(state, in_precheck), kPackageLimit, in_precheck_check(state))
      .post("/push/in/apply", net::with_state(state, in_apply))
      .post("/push/in/undo", net::with_state(state, in_undo))
      .get("/push/receive", net::with_state(state, get_receive))
      .put("/push/receive", net::with_state(state, put_receive))
      .post("/push/receive/rotate", net::with_state(state, rotate_receive), kNoBody)
      .get("/push/targets", net::with_state(state, list_targets))
      .post("/push/targets", net::with_state(state, add_target))
      .del("/push/targets/{id}", net::with_state(state, delete_target), kNoBody)
      .post("/push/targets/{id}/hello", net::with_state(state, hello_target), kNoBody)
      .post("/push/out/precheck", net::with_state(state, out_precheck))
      .post("/push/out/apply", net::with_state(state, out_apply))
      .post("/push/out/undo", net::with_state(state, out_undo))
      .post("/push/out/last", net::with_state(state, out_last));
  return table;
}

}  // namespace vexa::server::api
