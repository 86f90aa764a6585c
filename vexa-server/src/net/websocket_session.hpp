#pragma once

#include <atomic>
#include <memory>

#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/websocket.hpp"

namespace vexa::server {

// The server side of one WebSocket (network sources only). Three coroutines
// share the connection's strand: a reader that feeds the inbox, a writer
// that sends the outbox one message at a time and finally the close frame,
// and the handler.
class WebSocketSession final : public WebSocket, public std::enable_shared_from_this<WebSocketSession> {
 public:
  explicit WebSocketSession(beast::tcp_stream stream);

  // Answers the upgrade `req` with the extra `headers`; false when the
  // handshake failed (the connection is then unusable).
  asio::awaitable<bool> accept(http::request<http::string_body> req, const Headers& headers);

  // Serves the connection until the handler, the reader and the writer have
  // all ended.
  asio::awaitable<void> run(WebSocketHandler handler);

  // Strand only: closing handshake with "going away"; or drop the socket.
  void stop_going_away();
  void abort();

  asio::awaitable<std::optional<WebSocketMessage>> receive() override;
  bool send_text(std::string text) override;
  void close() override;
  bool is_open() const override { return open_; }

 private:
  using Outbox = asio::experimental::concurrent_channel<void(error_code, std::string)>;
  using Inbox = asio::experimental::channel<void(error_code, WebSocketMessage)>;
  using Signal = asio::experimental::channel<void(error_code)>;

  void close_with(websocket::close_code code);
  // Strand only: ends all three parts (channels closed; the socket stays).
  void finish();
  asio::awaitable<void> read_loop();
  asio::awaitable<void> write_loop();
  asio::awaitable<void> handler_part(WebSocketHandler handler);

  websocket::stream<beast::tcp_stream> ws_;
  Outbox outbox_;
  Inbox inbox_;
  Signal ended_;  // closed when the reader ends: the connection is over
  std::atomic<bool> open_{true};
  std::atomic<int> close_code_{static_cast<int>(websocket::close_code::normal)};
};

}  // namespace vexa::server
