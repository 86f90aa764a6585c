#pragma once

#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/http_message.hpp"

namespace vexa::server::net {

// The wire form of one server-sent event: "id: ..." and "event: ..." when not
// empty (line breaks dropped), one "data: " line per line of `data`, then an
// empty line.
std::string format_sse_event(std::string_view event, std::string_view data, std::string_view id = {});

// The open event stream of one response, as its handler sees it. The handler
// runs while the client listens; when it returns the stream ends; when the
// client goes away or the server stops, the handler is cancelled at its
// current suspension point.
class EventStream {
 public:
  virtual ~EventStream() = default;
  // Writes one event (see format_sse_event) and waits until the socket took
  // it (a slow client slows the handler, never memory); false once the stream
  // has ended. Only from the handler's coroutine, one call at a time.
  virtual asio::awaitable<bool> send(std::string event, std::string data, std::string id = {}) = 0;
  // Writes the comment frame ":" and an empty line (a keep-alive that
  // clients ignore), under the same rules as send().
  virtual asio::awaitable<bool> send_comment() = 0;
};

// A 200 answer with "text/event-stream" served by `handler`.
Response event_stream_response(EventStreamHandler handler);

}  // namespace vexa::server::net
