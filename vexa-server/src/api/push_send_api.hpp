#pragma once

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The sending side's REST endpoints: the push targets of this server and
// the pushes of its project to one of them. Every one but the listing is
// local-only; the body and the path are read before that test.
namespace vexa::server::api {

// GET /api/push/targets: the target views to this machine, none to another.
asio::awaitable<net::Response> list_targets(net::AppState state, net::Request req);
// POST /api/push/targets with {name?, url, key}: hello, then store.
asio::awaitable<net::Response> add_target(net::AppState state, net::Request req);
// DELETE /api/push/targets/{id}.
asio::awaitable<net::Response> delete_target(net::AppState state, net::Request req);
// POST /api/push/targets/{id}/hello: {id} is an id, a name or an address.
asio::awaitable<net::Response> hello_target(net::AppState state, net::Request req);
// POST /api/push/out/precheck with {target, keep_comm?}: {precheck, target,
// warning?}, the warning when the gateway passwords went out in clear.
asio::awaitable<net::Response> out_precheck(net::AppState state, net::Request req);
// POST /api/push/out/apply with {target, token}.
asio::awaitable<net::Response> out_apply(net::AppState state, net::Request req);
// POST /api/push/out/undo with {target, snapshot}.
asio::awaitable<net::Response> out_undo(net::AppState state, net::Request req);
// POST /api/push/out/last with {target}: the target's newest push as its
// receive log keeps it, with the snapshot an undo needs.
asio::awaitable<net::Response> out_last(net::AppState state, net::Request req);

}  // namespace vexa::server::api
