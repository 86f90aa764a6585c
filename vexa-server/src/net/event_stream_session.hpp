#pragma once

#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/net.hpp"

namespace vexa::server {

// Network sources only. Serves the event-stream answer `res` on `stream`:
// writes its head (chunked), runs its handler until it returns, the client
// goes away or the server stops, then ends the body. `stop_requested` is the
// session's strand-only stop flag; to stop a running stream set it and cancel
// the stream's operations.
asio::awaitable<void> serve_event_stream(beast::tcp_stream& stream, unsigned version, Response res,
                                         const bool& stop_requested);

}  // namespace vexa::server
