#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>

#include "vexa-server/src/net/connection_table.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/net/shutdown.hpp"
#include "vexa-server/src/net/socket_addr.hpp"
#include "vexa-server/src/net/watchdog.hpp"

namespace vexa::server {

class WebSocketSession;

// One accepted HTTP/1.1 connection (network sources only): reads requests
// one after the other (keep-alive), buffers each body up to its route's
// limit, runs the router and writes the answer, or turns into a WebSocket or
// an event stream. Every read and write has a deadline (see
// HttpServerOptions). All of its work runs on the socket's strand.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Socket socket, std::shared_ptr<const Router> router, std::shared_ptr<ConnectionSet> connections,
              const HttpServerOptions& options);

  // Serves the connection until it closes; registered in the connection set
  // meanwhile. Never throws.
  asio::awaitable<void> run();

  // Any thread. Graceful: an idle connection closes, a request in progress
  // finishes and then closes, a WebSocket gets its closing handshake, an
  // event stream ends. Force: the socket closes now.
  void stop(StopMode mode);

  // The connection's entry in its listener's admission table, kept up to
  // date with what the connection does. Before run().
  void attach(std::unique_ptr<ConnectionSlot> slot) { slot_ = std::move(slot); }
  // The peer address in canonical form; empty when unknown.
  const std::string& peer_ip() const { return peer_ip_; }

 private:
  enum class State { kIdle, kBusy, kStreaming };
  using HeadParser = http::request_parser<http::empty_body, ArenaAllocator>;
  using BodyParser = http::request_parser<http::string_body, ArenaAllocator>;
  enum class BodyOutcome {
    kRead,  // the whole body is in the request
    kLeft,  // too large or unreadable: the request says so, the rest stays unread
    kGone,  // the connection is over (broken, or timed out and told so)
  };

  asio::awaitable<void> serve();
  // Reads until the buffer holds a whole request head (or more than the
  // head limit, which the parser then reports), moving the deadline to the
  // whole-head limit once its first byte is in. An obs-fold in the head is
  // reported as a bad field.
  asio::awaitable<error_code> read_head_bytes();
  // The deadline of a whole body of `length` bytes.
  std::chrono::steady_clock::duration whole_body_limit(std::uint64_t length) const;
  void enter(ConnectionPhase phase);
  // Serves one request whose head is in `head`; true to keep the connection.
  asio::awaitable<bool> serve_request(HeadParser& head);
  // Reads the body of `req` up to the route's `limit` (also set on
  // `parser`), answering "100 Continue" first when the client waits for it.
  asio::awaitable<BodyOutcome> read_body(BodyParser& parser, Request& req, std::uint64_t limit, unsigned version,
                                         bool continue_expected);
  asio::awaitable<void> serve_websocket(BodyParser& parser, Response& res);
  asio::awaitable<bool> serve_event_stream_or_refuse(unsigned version, Response res);
  asio::awaitable<bool> write_response(Response res, unsigned version, bool head_only, bool keep_alive);
  template <typename Body>
  asio::awaitable<error_code> write_message(const Response& res, typename Body::value_type body, unsigned version,
                                            bool head_only, bool keep_alive);
  asio::awaitable<void> write_refusal(http::status status, std::string text);
  // Sends FIN, then reads and drops what the client still sends for a short
  // while, so that an answer sent before an unread body is not lost to a reset.
  asio::awaitable<void> lingering_close();
  void on_stop(StopMode mode);
  void close_socket();

  // Constant after construction.
  Strand strand_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<ConnectionSet> connections_;
  HttpServerOptions options_;
  std::optional<SocketAddr> remote_;
  std::string peer_ip_;  // canonical form of remote_, computed once

  // Strand only.
  Socket socket_;
  Watchdog watchdog_;
  beast::flat_buffer buffer_;
  // Holds the fields of the request in progress and of its answer; released
  // when the next request begins, once nothing of the last one is alive.
  std::array<std::byte, 4096> arena_buffer_;
  std::pmr::monotonic_buffer_resource arena_{arena_buffer_.data(), arena_buffer_.size()};
  State state_ = State::kIdle;
  bool stop_requested_ = false;
  bool answered_ = false;  // something has been answered on this connection
  std::shared_ptr<WebSocketSession> websocket_;
  std::unique_ptr<ConnectionSlot> slot_;
};

}  // namespace vexa::server
