#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/http_message.hpp"

namespace vexa::server {

struct WebSocketMessage {
  std::string data;
  bool binary = false;
};

// How many outgoing messages a WebSocket holds for a slow client.
inline constexpr std::size_t kWebSocketSendQueue = 32;

// One accepted WebSocket, as its handler sees it. The handler runs while the
// connection is open: when it returns, the server sends what is queued and
// closes normally; when the connection ends first (client closed, network
// failure, server stopping), the handler is cancelled at its current
// suspension point. The object may be shared (for example with a
// broadcaster) and outlive the connection; send_text then returns false.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // The next message from the client; nullopt once the connection has ended.
  // Only from the handler's coroutine, one call at a time. Messages wait in a
  // queue of 16; a message that finds it full closes the connection with
  // 1008 (policy violation), so a client cannot make the server hold more.
  virtual asio::awaitable<std::optional<WebSocketMessage>> receive() = 0;

  // Queues a text message without waiting; thread-safe. One message is on the
  // wire at a time; false when the message was dropped because the queue is
  // full (the client is slow and skips it) or the connection is closing. A
  // client that takes nothing for the write time-out is closed.
  virtual bool send_text(std::string text) = 0;

  // Starts the closing handshake (1000) once the queued messages are sent;
  // thread-safe.
  virtual void close() = 0;

  virtual bool is_open() const = 0;
};

// The answer that upgrades `req` to a WebSocket served by `handler`; a request
// that is no WebSocket upgrade gets 400. Extra headers put on the returned
// response go into the handshake answer. Inbound messages longer than
// `options.message_limit` close the connection.
Response upgrade_websocket(const Request& req, WebSocketHandler handler, WebSocketOptions options = {});

}  // namespace vexa::server
