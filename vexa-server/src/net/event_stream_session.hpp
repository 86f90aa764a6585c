#pragma once

#include <chrono>

#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/watchdog.hpp"

namespace vexa::server::net {

struct EventStreamLimits {
  std::chrono::milliseconds write_timeout;  // per write, for progress
};

// Network sources only. Serves the event-stream answer `res` on `socket`:
// writes its head (chunked; for an HTTP/1.0 client the body is delimited by
// the close instead), runs its handler until it returns, the client goes
// away, a write makes no progress within the limit, or the server stops,
// then ends the body. `watchdog` is the connection's, its expiry cancels the
// socket's operations. `stop_requested` is the session's strand-only stop
// flag; to stop a running stream set it and cancel the socket's operations.
asio::awaitable<void> serve_event_stream(Socket& socket, Watchdog& watchdog, EventStreamLimits limits, unsigned version,
                                         Response res, const bool& stop_requested);

}  // namespace vexa::server::net
