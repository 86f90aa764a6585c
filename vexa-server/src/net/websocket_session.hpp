#pragma once

#include <atomic>
#include <exception>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/watchdog.hpp"
#include "vexa-server/src/net/websocket.hpp"

namespace vexa::server::net {

struct WebSocketLimits {
  std::chrono::milliseconds write_timeout;  // per message and for the handshakes
  std::chrono::milliseconds idle_timeout;   // ping at half of it, close at all of it
  std::size_t message_limit;                // longest inbound message
  bool ignore_messages = false;             // read and drop what the client sends
};

// The server side of one WebSocket (network sources only).
//
// Three coroutines share the connection's strand, because a WebSocket allows
// one read and one write in flight at a time and the handler must be free to
// wait on anything else:
// - the reader keeps one read pending (so pings, pongs and the client's close
//   are always seen) and hands messages to the inbox (or drops them, for a
//   handler that never receives); a full inbox means the handler does not
//   keep up, and the socket closes with 1008 rather than hold the messages;
// - the writer sends the outbox one message at a time, each within the write
//   time-out, and once a close is asked for and the outbox is empty, the
//   close frame;
// - the handler, cancelled when the connection ends first.
// The connection is over when the reader ends. Each coroutine and each
// group of them is memory held for as long as the connection lasts (every
// watcher of a screen has one such session), so the reader and the writer
// are started beside the handler rather than joined in a group.
class WebSocketSession final : public WebSocket, public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(Socket socket, WebSocketLimits limits);

  // Answers the upgrade `req` with the extra `headers`; false when the
  // handshake failed (the connection is then unusable).
  asio::awaitable<bool> accept(http::request<http::buffer_body, ArenaFields> req, const Headers& headers);

  // Serves the connection until the handler, the reader and the writer have
  // all ended.
  asio::awaitable<void> run(WebSocketHandler handler);

  // Strand only: closing handshake with "going away" after what is queued;
  // or drop the socket.
  void stop_going_away();
  void abort();
  // Strand only: closes with "try again later" (1013) at once, dropping what
  // is queued; the socket is dropped when the closing handshake has not
  // ended within half a second, so that an evicted connection gives its
  // descriptor back soon, and at once while eight others are in that grace.
  void evict();

  asio::awaitable<std::optional<WebSocketMessage>> receive() override;
  bool send_text(std::string text) override;
  asio::awaitable<bool> send_text_paced(std::string text) override;
  asio::awaitable<bool> send_shared_paced(std::shared_ptr<const std::string> text) override;
  void close() override;
  bool is_open() const override { return open_; }

 private:
  using Doorbell = core::ConcurrentChannel<void(error_code)>;
  using Inbox = core::Channel<void(error_code, WebSocketMessage)>;
  using Signal = core::Channel<void(error_code)>;

  void close_with(websocket::close_code code);
  // Strand only: ends all three parts (channels closed, the handler
  // cancelled; the socket stays).
  void finish();
  // Strand only: the reader or the writer ended, with `error` if it threw.
  void part_ended(std::exception_ptr error);
  asio::awaitable<void> read_loop();
  asio::awaitable<void> write_loop();
  asio::awaitable<void> handler_part(WebSocketHandler handler);
  std::shared_ptr<const std::string> next_outgoing(bool& closing);

  // Constant after construction.
  WebSocketLimits limits_;

  // Strand only.
  websocket::stream<Socket> ws_;
  Watchdog watchdog_;  // the deadline of the write in flight
  Inbox inbox_;
  asio::cancellation_signal handler_cancel_;  // emitted when the connection is over
  bool over_ = false;                         // the connection is over
  bool evicting_ = false;                     // closing to make room, on a short deadline
  int parts_running_ = 0;                     // of the reader and the writer
  std::exception_ptr part_error_;             // the first that a part threw
  Signal parts_done_;                         // closed when the reader and the writer have both ended

  Doorbell doorbell_;  // rung when the outbox gains a message or a close is asked for
  Doorbell room_;      // rung when a write ends, for a paced sender waiting for room
  std::mutex mutex_;
  std::list<std::shared_ptr<const std::string>> outbox_;  // guarded by mutex_; at most kWebSocketSendQueue
  bool closing_ = false;                                  // guarded by mutex_
  bool in_flight_ = false;  // guarded by mutex_; a message popped from the outbox is on the wire
  std::atomic<bool> open_{true};
  std::atomic<int> close_code_{static_cast<int>(websocket::close_code::normal)};
};

}  // namespace vexa::server::net
