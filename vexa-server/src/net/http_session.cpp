#include "vexa-server/src/net/http_session.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory_resource>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/beast/http/span_body.hpp>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/net/error_body.hpp"
#include "vexa-server/src/net/answer_compression.hpp"
#include "vexa-server/src/net/compress.hpp"
#include "vexa-server/src/net/event_stream_session.hpp"
#include "vexa-server/src/net/http_write.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/piece_answer.hpp"
#include "vexa-server/src/net/plain_answer.hpp"
#include "vexa-server/src/net/request_framing.hpp"
#include "vexa-server/src/net/websocket_session.hpp"

namespace vexa::server::net {

namespace {

constexpr std::size_t kHeadReadSize = 4096;
// After a request and its answer of this many bytes or more, the memory they
// freed goes back to the system (the allocator keeps it otherwise, and a few
// large calls would leave the process at their peak for good). A shared
// body (Response::shared_body) was not made for the answer and does not count.
constexpr std::size_t kLargeExchange = 1024 * 1024;
// A longer body goes out in pieces of this size, each write its own turn
// on the I/O thread: the thread serves other connections between them
// instead of copying megabytes into one socket while they wait.
constexpr std::size_t kWritePiece = 256 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;

std::optional<SocketAddr> remote_of(const Socket& socket) {
  error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  if (ec) return std::nullopt;
  const auto addr = ep.address();
  // The text form of an IPv6 address carries its zone; the peer address does not.
  if (addr.is_v6()) return SocketAddr{asio::ip::address_v6(addr.to_v6().to_bytes()).to_string(), ep.port(), true};
  return SocketAddr{addr.to_string(), ep.port(), false};
}

bool expects_continue(const http::request<http::empty_body, ArenaFields>& msg) {
  const auto it = msg.find(http::field::expect);
  return it != msg.end() && core::iequals_ascii(it->value(), "100-continue");
}

// An answer as Beast writes it: the fields in the session's arena, the body
// the bytes of the Response, which must outlive it (no copy of either), at
// most kWritePiece of them a write.
struct Answer {
  using Body = http::span_body<const char>;

  Answer(const Response& res, unsigned version, bool keep_alive, ArenaAllocator alloc)
      : message(std::piecewise_construct, std::make_tuple(body_of(res)), std::make_tuple(alloc)) {
    message.result(static_cast<http::status>(res.status));
    message.version(version);
    for (const auto& [name, value] : res.headers) message.insert(name, value);
    message.keep_alive(keep_alive);
    message.prepare_payload();
    serializer.emplace(message);
    if (message.body().size() > kWritePiece) serializer->limit(kWritePiece);
  }
  static Body::value_type body_of(const Response& res) {
    const std::string_view bytes = res.body_bytes();
    return Body::value_type(bytes.data(), bytes.size());
  }

  http::response<Body, ArenaFields> message;
  std::optional<http::response_serializer<Body, ArenaFields>> serializer;
};

// Writes an answer of the plain form (append_plain_head) with one gathered
// write of its head and body, without waiting, and counts in `sent` what
// the socket took. True when all of it went out or the write failed (`ec`);
// false when the answer has another form (`sent` 0) or the socket's buffer
// is full: the serializer then writes the rest, from `sent` on.
bool write_plain_answer_now(Socket& socket, const Response& res, unsigned version, bool keep_alive,
                            std::pmr::memory_resource* arena, std::size_t& sent, error_code& ec) {
  std::pmr::string head(arena);
  head.reserve(256);
  if (!append_plain_head(head, res, version, keep_alive)) return false;
  const std::string_view body = res.body_bytes();
  const std::size_t total = head.size() + body.size();
  while (sent < total) {
    const std::array<asio::const_buffer, 2> rest{
        asio::buffer(head) + std::min(sent, head.size()),
        asio::buffer(body.data(), body.size()) + (sent > head.size() ? sent - head.size() : 0)};
    sent += socket.write_some(rest, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec = {};
      return false;
    }
    if (ec) return true;
  }
  return true;
}

// Moves `serializer` past the first `sent` bytes of its answer, which went
// out already.
template <typename Serializer>
void skip_sent(Serializer& serializer, std::size_t sent) {
  while (sent > 0) {
    error_code ec;
    std::size_t ready = 0;
    serializer.next(ec, [&ready](error_code&, const auto& buffers) { ready = beast::buffer_bytes(buffers); });
    const std::size_t n = std::min(sent, ready);
    serializer.consume(n);
    sent -= n;
  }
}

}  // namespace

HttpSession::HttpSession(Socket socket, std::shared_ptr<const Router> router,
                         std::shared_ptr<ConnectionSet> connections, const HttpServerOptions& options)
    : strand_(socket.get_executor()),
      router_(std::move(router)),
      connections_(std::move(connections)),
      options_(options),
      remote_(remote_of(socket)),
      peer_ip_(remote_ ? net::canonical_peer_ip(remote_->ip) : std::string()),
      socket_(std::move(socket)),
      watchdog_(strand_) {
  // Answers are first written without waiting (write_serialized_now); the
  // mode does not change the asynchronous operations.
  error_code ec;
  socket_.non_blocking(true, ec);
}

asio::awaitable<void> HttpSession::run() {
  auto self = shared_from_this();
  watchdog_.on_expiry([weak = std::weak_ptr<HttpSession>(self)] {
    // Cancelling (not closing) leaves the socket open for a 408.
    if (auto session = weak.lock()) {
      error_code ec;
      session->socket_.cancel(ec);
    }
  });
  const auto id = connections_->add([weak = std::weak_ptr<HttpSession>(self)](StopMode mode) {
    if (auto session = weak.lock()) session->stop(mode);
  });
  try {
    co_await serve();
    if (release_pending_) co_await release_free_memory();
    if (websocket_handler_) {
      release_http_state();
      auto handler = std::move(websocket_handler_);
      co_await websocket_->run(std::move(handler));
    }
  } catch (const std::exception& e) {
    core::log::error("orvanta::http", "连接处理出错：{}", e.what());
  }
  watchdog_.disarm();
  close_socket();
  connections_->remove(id);
}

void HttpSession::stop(StopMode mode) {
  asio::post(strand_, [self = shared_from_this(), mode] { self->on_stop(mode); });
}

void HttpSession::evict() {
  asio::post(strand_, [self = shared_from_this()] {
    self->stop_requested_ = true;
    if (self->websocket_) {
      self->websocket_->evict();
    } else {
      self->close_socket();
    }
  });
}

void HttpSession::on_stop(StopMode mode) {
  stop_requested_ = true;
  if (mode == StopMode::kForce) {
    close_socket();
    return;
  }
  switch (state_) {
    case State::kIdle: close_socket(); break;
    case State::kBusy: break;  // the answer goes out with "connection: close"
    case State::kStreaming:
      if (websocket_) {
        websocket_->stop_going_away();
      } else {
        error_code ec;
        socket_.cancel(ec);
      }
      break;
  }
}

void HttpSession::close_socket() {
  // After an upgrade the socket lives in the WebSocket session.
  if (websocket_) {
    websocket_->abort();
    return;
  }
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

asio::awaitable<void> HttpSession::serve() {
  while (!stop_requested_) {
    // What the last request and its answer held is freed by now.
    if (release_pending_) co_await release_free_memory();
    // Nothing of the last request is alive any more.
    arena_->resource.release();
    HeadParser head(std::piecewise_construct, std::make_tuple(), std::make_tuple(ArenaAllocator(&arena_->resource)));
    begin_request(head);
    bool begun = false;
    std::size_t head_bytes = 0;
    error_code ec;
    while (!head_buffered(begun, ec)) {
      auto [rec, n] = co_await socket_.async_read_some(buffer_.prepare(kHeadReadSize), kAsTuple);
      ec = rec;
      if (ec) break;
      buffer_.commit(n);
      // The deadline may pass while a finished read waits for the strand:
      // its cancel then finds nothing to cancel, and no later one comes.
      if (watchdog_.expired()) {
        ec = asio::error::timed_out;
        break;
      }
    }
    if (!ec) ec = parse_buffered_head(head, head_bytes);
    if (ec == http::error::need_more) {
      if (!begun) note_head_begun(begun);
      std::size_t more = 0;
      std::tie(ec, more) = co_await http::async_read_header(socket_, buffer_, head, kAsTuple);
      head_bytes += more;
    }
    watchdog_.disarm();
    if (ec) {
      co_await refuse_head(ec, head.got_some());
      co_return;
    }
    const unsigned version = head.get().version();
    if (auto refusal = check_request_framing(head.get())) {
      co_await write_last(std::move(*refusal), version);
      co_return;
    }

    state_ = State::kBusy;
    Request req = request_of(head.get());
    const bool head_only = head.get().method() == http::verb::head;
    const bool continue_expected = expects_continue(head.get());
    bool keep_alive = head.get().keep_alive();
    BodyParser parser(std::move(head));
    bool body_left = false;
    if (!parser.is_done()) {
      enter(ConnectionPhase::kBody);
      const BodyRule rule = router_->body_rule(req.method, req.path);
      const auto body = co_await read_body(parser, req, rule, version, continue_expected, head_bytes);
      if (body == BodyOutcome::kGone) co_return;
      if (body == BodyOutcome::kRefused) {
        co_await lingering_close();
        co_return;
      }
      body_left = body == BodyOutcome::kLeft;
      keep_alive = keep_alive && !body_left;
    }

    enter(ConnectionPhase::kBusy);
    const bool gzip_ok = accepts_gzip(req.headers);
    const std::size_t request_bytes = req.body.size();
    Response res;
    try {
      res = co_await router_->handle(std::move(req));
    } catch (const std::exception& e) {
      core::log::error("orvanta::http", "请求处理出错：{}", e.what());
      res = error_body(500, "服务器内部错误");
    }
    if (res.on_websocket) {
      if (!body_left && websocket::is_upgrade(parser.get())) {
        co_await accept_websocket(parser, res);
        co_return;
      }
      res = Response::text(426, std::string(kNoUpgradeState));
    }
    if (res.on_event_stream && !head_only) {
      co_await serve_event_stream_or_refuse(version, std::move(res));
      co_return;
    }
    if (res.pieces) {
      keep_alive = keep_alive && !stop_requested_;
      const bool usable = co_await write_piece_answer(socket_, watchdog_, options_.write_timeout, res, version,
                                                      keep_alive, head_only, ArenaAllocator(&arena_->resource));
      answered_ = true;
      if (body_left) {
        co_await lingering_close();
        co_return;
      }
      if (!usable || !keep_alive) co_return;
      continue;
    }
    release_pending_ = request_bytes + res.body.size() >= kLargeExchange;
    if (gzip_ok) {
      co_await compress_large_json_off_thread(res, gzip_ok, options_.blocking);
    } else {
      // Nothing to pack: no trip through a coroutine of its own.
      compress_large_json(res, false);
    }
    keep_alive = keep_alive && !stop_requested_;
    error_code wec;
    std::size_t sent = 0;
    if (head_only || !write_plain_answer_now(socket_, res, version, keep_alive, &arena_->resource, sent, wec)) {
      Answer answer(res, version, keep_alive, ArenaAllocator(&arena_->resource));
      skip_sent(*answer.serializer, sent);
      if (!write_serialized_now(socket_, *answer.serializer, head_only, wec, kWritePiece)) {
        std::tie(wec) = co_await async_write_serialized(socket_, watchdog_, options_.write_timeout, *answer.serializer,
                                                        head_only, kAsTuple);
      }
    }
    answered_ = true;
    if (body_left) {
      co_await lingering_close();
      co_return;
    }
    if (wec || !keep_alive) co_return;
  }
}

asio::awaitable<void> HttpSession::release_free_memory() {
  release_pending_ = false;
  // One trim at a time is enough: a trim returns the free memory of every arena.
  static std::atomic<bool> trimming{false};
  if (trimming.exchange(true)) co_return;
  auto trim = [] { ::malloc_trim(0); };
  if (options_.blocking) {
    co_await options_.blocking.run(trim);
  } else {
    trim();
  }
  trimming = false;
}

void HttpSession::begin_request(HeadParser& head) {
  state_ = State::kIdle;
  head.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  // The route's limit applies once the head says which route this is.
  head.body_limit(std::numeric_limits<std::uint64_t>::max());
  enter(answered_ ? ConnectionPhase::kIdle : ConnectionPhase::kHead);
  watchdog_.arm(options_.head_timeout);
}

bool HttpSession::head_buffered(bool& begun, error_code& ec) {
  const std::string_view bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  if (const auto length = complete_head_length(bytes)) {
    // A head that came whole needs no whole-head deadline: it is parsed now.
    if (has_obs_fold(bytes.substr(0, *length))) ec = http::make_error_code(http::error::bad_field);
    return true;
  }
  if (!begun && !bytes.empty()) note_head_begun(begun);
  return bytes.size() > kHeaderLimit;
}

void HttpSession::note_head_begun(bool& begun) {
  begun = true;
  watchdog_.arm(options_.head_complete_timeout);
  enter(ConnectionPhase::kHead);
}

error_code HttpSession::parse_buffered_head(HeadParser& head, std::size_t& used) {
  // The head is whole, so one call parses it without a trip through the
  // I/O context.
  error_code ec;
  used = head.put(buffer_.data(), ec);
  buffer_.consume(used);
  return ec;
}

Request HttpSession::request_of(const http::request<http::empty_body, ArenaFields>& msg) const {
  Request req = Request::make(std::string(msg.method_string()), std::string(msg.target()));
  req.version = msg.version();
  std::size_t count = 1;  // room for the peer header
  for (auto it = msg.begin(); it != msg.end(); ++it) ++count;
  req.headers.reserve(count);
  for (const auto& field : msg) req.headers.add(std::string(field.name_string()), std::string(field.value()));
  // An absolute-form target names the host itself; RFC 9112 has the server
  // use it instead of the Host field, so every guard sees that authority.
  if (const auto authority = absolute_form_authority(req.target)) req.headers.set("host", std::string(*authority));
  req.remote = remote_;
  req.peer_ip = peer_ip_;
  return req;
}

asio::awaitable<void> HttpSession::refuse_head(error_code ec, bool head_begun) {
  if (watchdog_.expired()) {
    // An idle keep-alive connection just closes; a client that began a
    // request, or never got an answer, is told why.
    if (!answered_ || head_begun || buffer_.size() != 0) {
      co_await write_refusal(http::status::request_timeout, "Request Timeout");
    }
  } else if (ec == http::error::header_limit) {
    co_await write_refusal(http::status::request_header_fields_too_large, "Request Header Fields Too Large");
  } else if (is_parse_error(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
    co_await write_refusal(http::status::bad_request, "Bad Request");
  }
}

asio::awaitable<void> HttpSession::serve_event_stream_or_refuse(unsigned version, Response res) {
  if (stop_requested_) {
    // The server is stopping: a stream that would end at once is refused.
    Response refusal = Response::text(503, "服务正在停止");
    co_await write_last(std::move(refusal), version);
    co_return;
  }
  state_ = State::kStreaming;
  enter(ConnectionPhase::kStreaming);
  EventStreamLimits limits{options_.write_timeout};
  co_await serve_event_stream(socket_, watchdog_, limits, version, std::move(res), stop_requested_);
}

asio::awaitable<void> HttpSession::accept_websocket(BodyParser& parser, Response& res) {
  state_ = State::kStreaming;
  enter(ConnectionPhase::kStreaming);
  WebSocketLimits limits{options_.write_timeout, options_.websocket_idle_timeout, res.websocket.message_limit,
                         res.websocket.ignore_messages};
  websocket_ = std::make_shared<WebSocketSession>(std::move(socket_), limits);
  auto req = parser.release();  // named: see async.hpp
  const bool accepted = co_await websocket_->accept(std::move(req), res.headers);
  if (!accepted) co_return;
  if (stop_requested_) websocket_->stop_going_away();
  websocket_handler_ = std::move(res.on_websocket);
}

void HttpSession::release_http_state() {
  buffer_ = beast::flat_buffer();
  arena_.reset();
}

std::chrono::steady_clock::duration HttpSession::whole_body_limit(std::uint64_t length) const {
  const auto rate = std::max<std::uint64_t>(options_.body_min_rate, 1);
  // A day at most before the ceiling, so that no route limit can overflow the clock.
  const auto at_rate = std::chrono::seconds(std::min<std::uint64_t>(length / rate + 1, 86'400));
  const auto wanted = std::max<std::chrono::steady_clock::duration>(options_.body_min_time, at_rate);
  return std::min<std::chrono::steady_clock::duration>(wanted, options_.body_max_time);
}

void HttpSession::enter(ConnectionPhase phase) {
  if (slot_) slot_->phase(phase);
}

asio::awaitable<void> HttpSession::write_last(Response res, unsigned version) {
  Answer answer(res, version, false, ArenaAllocator(&arena_->resource));
  co_await async_write_serialized(socket_, watchdog_, options_.write_timeout, *answer.serializer, false, kAsTuple);
  answered_ = true;
}

asio::awaitable<void> HttpSession::write_refusal(http::status status, std::string text) {
  Response res = Response::text(static_cast<int>(status), std::move(text));
  co_await write_last(std::move(res), 11);
}

asio::awaitable<void> HttpSession::lingering_close() {
  // Nothing is left to answer: the first to go when room is needed.
  enter(ConnectionPhase::kIdle);
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  watchdog_.arm(kLingerTime);
  std::vector<char> scratch(16 * 1024);
  std::size_t total = 0;
  while (total < kLingerBytes && !stop_requested_) {
    auto [rec, n] = co_await socket_.async_read_some(asio::buffer(scratch), kAsTuple);
    if (rec) break;
    total += n;
  }
  watchdog_.disarm();
}

}  // namespace vexa::server::net
