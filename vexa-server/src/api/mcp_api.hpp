#pragma once

#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/router.hpp"

// The HTTP face of the MCP endpoint: one JSON-RPC 2.0 request per POST /mcp,
// a description at GET /mcp, and the tool summary for the browser at
// GET /api/mcp/info. The handlers keep no state between requests.
namespace vexa::server::api {

// POST /mcp: the body read as JSON (415, 400, 413 in plain text), then one
// JSON-RPC envelope with 200, or 202 without a body for a notification or a
// request without id.
asio::awaitable<net::Response> handle_post(std::shared_ptr<const net::AppState> state, net::Request req);
// handle_post() as the route's handler: every request reads one shared copy
// of `state` instead of a copy of its own.
net::Handler post_handler(const net::AppState& state);

// GET /mcp: the endpoint description; 405 with `Allow: POST` to a client that
// asks for an event stream only (this endpoint never opens one).
asio::awaitable<net::Response> handle_get(net::AppState state, net::Request req);

// GET /api/mcp/info: server facts and one summary per tool of the full list.
asio::awaitable<net::Response> info(net::AppState state, net::Request req);

// The REST routes of the MCP endpoint description, paths relative to `/api`.
net::Router mcp_routes(const net::AppState& state);

}  // namespace vexa::server::api
