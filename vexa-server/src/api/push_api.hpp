#pragma once

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/router.hpp"

// The REST family of project push: the signed receiving endpoints that
// another server calls, the receive settings of this server, and the push
// targets and pushes of this server to others. Each handler only reads the
// request, calls the push operation and writes the answer.
namespace vexa::server::api {

// The REST routes of the project push to and from peers, paths relative to `/api`.
net::Router push_routes(const net::AppState& state);

// GET /api/push/in/hello.
asio::awaitable<net::Response> in_hello(net::AppState state, net::Request req);
// GET /api/push/in/last: the newest push's apply as the receive log keeps
// it, with its pre-import snapshot.
asio::awaitable<net::Response> in_last_push(net::AppState state, net::Request req);
// POST /api/push/in/precheck?keep_comm=&from=: the body is the package.
asio::awaitable<net::Response> in_precheck(net::AppState state, net::Request req);
// Its head check: the query reader's refusals, then the tests of the
// signature check that need no body (push::receive_precheck_head).
net::HeadCheck in_precheck_check(net::AppState state);
// POST /api/push/in/apply with {"token": …}.
asio::awaitable<net::Response> in_apply(net::AppState state, net::Request req);
// POST /api/push/in/undo with {"snapshot": …}.
asio::awaitable<net::Response> in_undo(net::AppState state, net::Request req);

}  // namespace vexa::server::api
