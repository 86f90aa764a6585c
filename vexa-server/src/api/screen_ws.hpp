#pragma once

#include <memory>

#include "vexa-core/src/async.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/websocket.hpp"

// The live view of one screen over a WebSocket: GET /api/ws/screens/{id}.
namespace vexa::server::api {

// The handler of GET /api/ws/screens/{id}: the upgrade checks of the
// WebSocket layer (their plain-text refusals), then the screen document
// (404 "找不到画面：{id}", or the store's message with 500; the connection
// is not switched), then the switch with a session of screen_ws_session.
// Takes no project lock and does not read the peer: the live view is open to
// every client that reaches the server.
asio::awaitable<net::Response> screen_ws_upgrade(net::AppState state, net::Request req);

// One live connection of `screen`: counts as a watcher of the screen while it
// runs (runtime::watch_screen), sends the screen's current frame
// (runtime::screen_snapshot) and then each newer published frame as one text
// message of its compact JSON. A client that reads slowly skips to the
// newest frame: at most one frame waits behind the one on the wire. Messages
// from the client are read and dropped by the WebSocket layer (the upgrade
// asks it to), which also answers pings. Ends when the client goes (the
// WebSocket layer cancels it) or the screen is deleted; the watch is released
// on every way out.
// The session holds the screen shared (with the project snapshot it came
// from), its receiver and the tick of the last frame sent; no frame of its
// own once the first one is out.
asio::awaitable<void> screen_ws_session(std::shared_ptr<net::WebSocket> ws, std::shared_ptr<const model::Screen> screen,
                                        std::shared_ptr<collect::Runtime> rt);
asio::awaitable<void> screen_ws_session(std::shared_ptr<net::WebSocket> ws, model::Screen screen,
                                        std::shared_ptr<collect::Runtime> rt);

}  // namespace vexa::server::api
