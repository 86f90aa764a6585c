#pragma once

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The sending side's REST endpoints: the push targets of this server and
// the pushes of its project to one of them. Every one but the listing is
// local-only; the body and the path are read before that test.
namespace vexa::server::push_api {

// GET /api/push/targets: the target views to this machine, none to another.
asio::awaitable<Response> list_targets(AppState state, Request req);
// POST /api/push/targets with {name?, url, key}: hello, then store.
asio::awaitable<Response> add_target(AppState state, Request req);
// DELETE /api/push/targets/{id}.
asio::awaitable<Response> delete_target(AppState state, Request req);
// POST /api/push/targets/{id}/hello: {id} is an id, a name or an address.
asio::awaitable<Response> hello_target(AppState state, Request req);
// POST /api/push/out/precheck with {target, keep_comm?}: {precheck, target,
// warning?}, the warning when the gateway passwords went out in clear.
asio::awaitable<Response> out_precheck(AppState state, Request req);
// POST /api/push/out/apply with {target, token}.
asio::awaitable<Response> out_apply(AppState state, Request req);
// POST /api/push/out/undo with {target, snapshot}.
asio::awaitable<Response> out_undo(AppState state, Request req);
// POST /api/push/out/last with {target}: the target's newest push as its
// receive log keeps it, with the snapshot an undo needs.
asio::awaitable<Response> out_last(AppState state, Request req);

}  // namespace vexa::server::push_api
