#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/http_message.hpp"

namespace vexa::server::net {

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

  // Queues a text message once at most one message is ahead of it (on the
  // wire or waiting), waiting for that; false when the connection is closing
  // or has ended, and the message was not queued. For senders that would
  // rather skip to newer content than build a backlog. Only from the
  // handler's coroutine, one call at a time.
  virtual asio::awaitable<bool> send_text_paced(std::string text) = 0;
  // The same with a text that other senders may share: it is sent from the
  // given buffer, which must not change, and not copied.
  virtual asio::awaitable<bool> send_shared_paced(std::shared_ptr<const std::string> text) = 0;

  // Starts the closing handshake (1000) once the queued messages are sent;
  // thread-safe.
  virtual void close() = 0;

  virtual bool is_open() const = 0;
};

// The plain-text refusal of a request that cannot be upgraded, checked in
// this order: the method must be GET (405); the first `Connection` field must
// be UTF-8 and hold "upgrade" in any case; the first `Upgrade` field must be
// "websocket" in any case; `Sec-WebSocket-Key` must be present; the first
// `Sec-WebSocket-Version` must be "13" (400 each); the connection must be able
// to switch, HTTP/1.1 (426). nullopt for an upgrade request.
std::optional<Response> websocket_upgrade_refusal(const Request& req);

// The text of the 426 refusal, also given by the HTTP layer when a handler
// accepts an upgrade that the connection cannot make.
inline constexpr std::string_view kNoUpgradeState =
    "WebSocket request couldn't be upgraded since no upgrade state was present";

// The answer that upgrades `req` to a WebSocket served by `handler`, or the
// refusal of websocket_upgrade_refusal. Extra headers put on the returned
// response go into the handshake answer. Inbound messages longer than
// `options.message_limit` close the connection.
Response upgrade_websocket(const Request& req, WebSocketHandler handler, WebSocketOptions options = {});

}  // namespace vexa::server::net
