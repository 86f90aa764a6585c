#pragma once

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/push/settings.hpp"

// The receive settings endpoints of the push family: whether this server
// accepts pushes, its receive key and the receive log. Only the server's
// own machine sees the key and the log, switches and replaces the key.
namespace vexa::server::api {

// {"enabled","events","key","key_created_at","local":true,"machine"}, the
// key normalised and grouped by four, the events in stored order.
core::json::Value receive_view(const push::ReceiveSettings& settings);

// GET /api/push/receive: the receive view locally, else
// {"enabled","local":false,"machine"}.
asio::awaitable<net::Response> get_receive(net::AppState state, net::Request req);
// PUT /api/push/receive with {"enabled": bool}; local only.
asio::awaitable<net::Response> put_receive(net::AppState state, net::Request req);
// POST /api/push/receive/rotate: a new key; local only.
asio::awaitable<net::Response> rotate_receive(net::AppState state, net::Request req);

}  // namespace vexa::server::api
