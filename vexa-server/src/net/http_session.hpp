#pragma once

#include <memory>
#include <optional>

#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/net/shutdown.hpp"
#include "vexa-server/src/net/socket_addr.hpp"

namespace vexa::server {

class WebSocketSession;

// One accepted HTTP/1.1 connection (network sources only): reads requests
// one after the other (keep-alive), buffers each body up to its route's
// limit, runs the router and writes the answer, or turns into a WebSocket or
// an event stream. All of its work runs on the socket's strand.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<const Router> router, std::shared_ptr<ConnectionSet> connections);

  // Serves the connection until it closes; registered in the connection set
  // meanwhile. Never throws.
  asio::awaitable<void> run();

  // Any thread. Graceful: an idle connection closes, a request in progress
  // finishes and then closes, a WebSocket gets its closing handshake, an
  // event stream ends. Force: the socket closes now.
  void stop(StopMode mode);

 private:
  enum class State { kIdle, kBusy, kStreaming };

  asio::awaitable<void> serve();
  // Serves one request whose head is in `head`; true to keep the connection.
  asio::awaitable<bool> serve_request(http::request_parser<http::empty_body>& head);
  asio::awaitable<void> serve_websocket(http::request_parser<http::string_body>& parser, Response& res);
  asio::awaitable<bool> write_response(Response res, unsigned version, bool head_only, bool keep_alive);
  asio::awaitable<void> write_refusal(http::status status, std::string_view text);
  // Sends FIN, then reads and drops what the client still sends for a short
  // while, so that an answer sent before an unread body is not lost to a reset.
  asio::awaitable<void> lingering_close();
  void on_stop(StopMode mode);
  void close_socket();

  // Constant after construction.
  asio::any_io_executor executor_;  // the connection's strand
  std::shared_ptr<const Router> router_;
  std::shared_ptr<ConnectionSet> connections_;
  std::optional<SocketAddr> remote_;

  // Strand only.
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  State state_ = State::kIdle;
  bool stop_requested_ = false;
  std::shared_ptr<WebSocketSession> websocket_;
};

}  // namespace vexa::server
