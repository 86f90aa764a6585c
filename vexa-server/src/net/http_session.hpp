#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>

#include "vexa-server/src/net/connection_table.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/net/shutdown.hpp"
#include "vexa-server/src/net/socket_addr.hpp"
#include "vexa-server/src/net/watchdog.hpp"

namespace vexa::server::net {

class BodySink;
class WebSocketSession;

// What a request may hold besides its body: the head, and with it the
// extensions of its chunk-size lines and its trailer fields.
inline constexpr std::size_t kHeaderLimit = 64 * 1024;

// True for the failures of Beast's HTTP parser (a malformed request, a
// limit), as against those of the connection.
inline bool is_parse_error(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// One accepted HTTP/1.1 connection (network sources only): reads requests
// one after the other (keep-alive), reads each body as its route says
// (BodyRule: none, in memory, or to a file past the spool threshold; over
// the route's limit it is refused before any handler runs), runs the router
// and writes the answer, or turns into a WebSocket or an event stream. What
// it buffers of a request besides the body (the head, chunk extensions,
// trailer fields) is held to the head limit. Every read and write has a
// deadline (see HttpServerOptions). All of its work runs on the socket's
// strand.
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
  // Any thread. Closes the connection to make room for a new one: a
  // WebSocket gets the close code 1013 ("try again later") when it can be
  // sent at once, then the socket closes; any other connection closes now.
  void evict();

  // The connection's entry in its listener's admission table, kept up to
  // date with what the connection does. Before run().
  void attach(std::unique_ptr<ConnectionSlot> slot) { slot_ = std::move(slot); }
  // The peer address in canonical form; empty when unknown.
  const std::string& peer_ip() const { return peer_ip_; }

 private:
  enum class State { kIdle, kBusy, kStreaming };
  using HeadParser = http::request_parser<http::empty_body, ArenaAllocator>;
  using BodyParser = http::request_parser<http::buffer_body, ArenaAllocator>;
  enum class BodyOutcome {
    kRead,     // the whole body is in the request
    kLeft,     // a route that reads no body: it stays unread, the connection closes after the answer
    kRefused,  // too large, malformed or not storable: refused, the rest stays unread
    kGone,     // the connection is over (broken, or timed out and told so)
  };

  // The whole life of the connection's requests in one coroutine frame: a
  // request that needs no body, stream or refusal costs no frame of the
  // session's own, only its handler's.
  asio::awaitable<void> serve();
  // Makes `head` ready for the next request: fields in the arena (released
  // here), the head limit, and no body limit yet.
  void begin_request(HeadParser& head);
  // Whether the buffer holds a whole request head (or more than the head
  // limit, which the parser then reports); notes the head begun once its
  // first bytes are in and it is still incomplete. An obs-fold in the head
  // sets `ec` to a bad field.
  bool head_buffered(bool& begun, error_code& ec);
  // The head is on its way: the deadline becomes the whole-head limit.
  void note_head_begun(bool& begun);
  // Hands the buffered head to the parser; need_more when the parser wants
  // more bytes than the head's measure saw.
  error_code parse_buffered_head(HeadParser& head, std::size_t& used);
  // The request as handlers see it, with the connection's peer.
  Request request_of(const http::request<http::empty_body, ArenaFields>& msg) const;
  // The deadline of a whole body of `length` bytes, at most body_max_time.
  std::chrono::steady_clock::duration whole_body_limit(std::uint64_t length) const;
  void enter(ConnectionPhase phase);
  // Answers a head that could not be read (time-out, too large, malformed);
  // nothing for a connection that just ended.
  asio::awaitable<void> refuse_head(error_code ec, bool head_begun);
  // Reads the body of `req` as `rule` says, after its head check, answering
  // "100 Continue" first when the client waits for it; writes the refusal
  // itself (413, the head check's answer, 431, 400, 500). `head_bytes`: the length of the request's head, which counts
  // against the head limit together with chunk extensions and trailers.
  asio::awaitable<BodyOutcome> read_body(BodyParser& parser, Request& req, BodyRule rule, unsigned version,
                                         bool continue_expected, std::size_t head_bytes);
  struct PiecesRead {
    error_code ec;
    bool stored = true;  // false: the sink could not take a piece
  };
  // The read loop of read_body(): pieces of the body into `sink` until the
  // parser is done, a read fails or storing fails.
  asio::awaitable<PiecesRead> read_pieces(BodyParser& parser, BodySink& sink,
                                          std::chrono::steady_clock::time_point deadline);
  // Moves what the parser's buffer holds into `sink` (on the blocking pool
  // once the sink writes a file); false when storing failed.
  asio::awaitable<bool> drain_to(BodySink& sink, std::span<const char> bytes);
  // Answers the upgrade; on success the WebSocket's handler waits in
  // `websocket_handler_` for run(), which starts it once the frame of
  // serve() and the HTTP state are gone.
  asio::awaitable<void> accept_websocket(BodyParser& parser, Response& res);
  // Frees what only HTTP requests need (the read buffer and the arena) for
  // the rest of a connection that has become a WebSocket.
  void release_http_state();
  asio::awaitable<void> serve_event_stream_or_refuse(unsigned version, Response res);
  // Writes `res` as the connection's last answer.
  asio::awaitable<void> write_last(Response res, unsigned version);
  asio::awaitable<void> write_refusal(http::status status, std::string text);
  // Writes `res` as the answer to a body that is not read on.
  asio::awaitable<BodyOutcome> refuse_body(Response res, unsigned version);
  // Sends FIN, then reads and drops what the client still sends for a short
  // while, so that an answer sent before an unread body is not lost to a reset.
  asio::awaitable<void> lingering_close();
  void on_stop(StopMode mode);
  void close_socket();
  // Gives the allocator's free memory back to the system (on the blocking
  // pool when there is one); the memory of a large exchange is freed by then.
  asio::awaitable<void> release_free_memory();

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
  // Gone once the connection is a WebSocket.
  struct Arena {
    std::array<std::byte, 4096> buffer;
    std::pmr::monotonic_buffer_resource resource{buffer.data(), buffer.size()};
  };
  std::unique_ptr<Arena> arena_ = std::make_unique<Arena>();
  State state_ = State::kIdle;
  bool stop_requested_ = false;
  bool answered_ = false;         // something has been answered on this connection
  bool release_pending_ = false;  // the last exchange was large
  std::shared_ptr<WebSocketSession> websocket_;
  WebSocketHandler websocket_handler_;
  std::unique_ptr<ConnectionSlot> slot_;
  // The head and the chunk extensions of the body being read, against the
  // head limit; the parser calls it at each chunk-size line (it keeps a
  // reference, so the budget lives as long as the session).
  struct FramingBudget {
    std::size_t used = 0;
    void operator()(std::uint64_t size, std::string_view extensions, error_code& ec);
  };
  FramingBudget framing_;
};

}  // namespace vexa::server::net
