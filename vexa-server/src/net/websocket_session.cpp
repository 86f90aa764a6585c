#include "vexa-server/src/net/websocket_session.hpp"

#include <atomic>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::server::net {

namespace {

constexpr std::size_t kInboxDepth = 16;
// A paced message waits while this many messages are ahead of it.
constexpr std::size_t kPacedAhead = 2;
// How long an evicted connection may take to send its close frame and hear
// the answer before its socket is dropped: it holds a descriptor meanwhile.
constexpr auto kEvictGrace = std::chrono::milliseconds(500);
// Evicted connections in their grace at one time, in the whole process.
constexpr int kMaxGracefulEvictions = 8;
std::atomic<int> g_graceful_evictions{0};

}  // namespace

std::optional<Response> websocket_upgrade_refusal(const Request& req) {
  if (req.method != "GET") return Response::text(405, "Request method must be `GET`");
  const auto connection = req.headers.get("connection");
  if (!connection || !core::is_valid_utf8(*connection) ||
      core::ascii_lower(*connection).find("upgrade") == std::string::npos) {
    return Response::text(400, "Connection header did not include 'upgrade'");
  }
  const auto upgrade = req.headers.get("upgrade");
  if (!upgrade || !core::iequals_ascii(*upgrade, "websocket")) {
    return Response::text(400, "`Upgrade` header did not include 'websocket'");
  }
  if (!req.headers.contains("sec-websocket-key")) return Response::text(400, "`Sec-WebSocket-Key` header missing");
  if (req.headers.get("sec-websocket-version") != "13") {
    return Response::text(400, "`Sec-WebSocket-Version` header did not include '13'");
  }
  // Only an HTTP/1.1 connection can be switched.
  if (req.version != 11) return Response::text(426, std::string(kNoUpgradeState));
  return std::nullopt;
}

Response upgrade_websocket(const Request& req, WebSocketHandler handler, WebSocketOptions options) {
  if (auto refusal = websocket_upgrade_refusal(req)) return std::move(*refusal);
  Response res = Response::empty(101);
  res.on_websocket = std::move(handler);
  res.websocket = options;
  return res;
}

WebSocketSession::WebSocketSession(Socket socket, WebSocketLimits limits)
    : limits_(limits),
      ws_(std::move(socket)),
      watchdog_(ws_.get_executor()),
      inbox_(ws_.get_executor(), kInboxDepth),
      parts_done_(ws_.get_executor()),
      doorbell_(ws_.get_executor(), 1),
      room_(ws_.get_executor(), 1) {}

asio::awaitable<bool> WebSocketSession::accept(http::request<http::buffer_body, ArenaFields> req,
                                               const Headers& headers) {
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = limits_.write_timeout;
  timeout.idle_timeout = limits_.idle_timeout;
  timeout.keep_alive_pings = true;
  ws_.set_option(timeout);
  ws_.read_message_max(limits_.message_limit);
  ws_.set_option(websocket::stream_base::decorator([headers](websocket::response_type& res) {
    for (const auto& [name, value] : headers) res.insert(name, value);
  }));
  auto [ec] = co_await ws_.async_accept(req, kAsTuple);
  if (ec) open_ = false;
  co_return !ec;
}

asio::awaitable<void> WebSocketSession::run(WebSocketHandler handler) {
  auto self = shared_from_this();
  watchdog_.on_expiry([weak = std::weak_ptr<WebSocketSession>(self)] {
    if (auto session = weak.lock()) session->abort();
  });
  const auto executor = co_await asio::this_coro::executor;
  parts_running_ = 2;
  const auto ended = [self](std::exception_ptr e) { self->part_ended(e); };
  asio::co_spawn(executor, read_loop(), ended);
  asio::co_spawn(executor, write_loop(), ended);
  co_await handler_part(std::move(handler));
  // The session serves until the reader and the writer have ended too; as in
  // a group of the three, what one of them threw ends the connection's task.
  co_await parts_done_.async_receive(kAsTuple);
  if (part_error_) std::rethrow_exception(part_error_);
}

void WebSocketSession::part_ended(std::exception_ptr error) {
  if (error) {
    if (!part_error_) part_error_ = error;
    abort();
  }
  if (--parts_running_ == 0) parts_done_.close();
}

asio::awaitable<void> WebSocketSession::handler_part(WebSocketHandler handler) {
  auto self = shared_from_this();
  // Cancelled as soon as the connection is over (see finish()).
  if (!over_) {
    try {
      const auto executor = co_await asio::this_coro::executor;
      co_await asio::co_spawn(executor, handler(self),
                              asio::bind_cancellation_slot(handler_cancel_.slot(), asio::use_awaitable));
    } catch (const boost::system::system_error& e) {
      if (e.code() != asio::error::operation_aborted)
        core::log::warn("orvanta::http", "WebSocket 处理出错：{}", e.what());
    } catch (const std::exception& e) {
      core::log::error("orvanta::http", "WebSocket 处理出错：{}", e.what());
    }
  }
  close_with(static_cast<websocket::close_code>(close_code_.load()));
}

asio::awaitable<void> WebSocketSession::read_loop() {
  beast::flat_buffer buffer;
  bool refusing = false;
  while (true) {
    auto [ec, n] = co_await ws_.async_read(buffer, kAsTuple);
    if (ec) break;
    if (!refusing && !limits_.ignore_messages) {
      WebSocketMessage message{beast::buffers_to_string(buffer.data()), !ws_.got_text()};
      if (!inbox_.try_send(error_code{}, std::move(message))) {
        // Reading on keeps pings and the client's close answer flowing.
        refusing = true;
        close_with(websocket::close_code::policy_error);
      }
    }
    buffer.consume(buffer.size());
  }
  finish();
}

std::shared_ptr<const std::string> WebSocketSession::next_outgoing(bool& closing) {
  std::lock_guard lock(mutex_);
  closing = closing_;
  if (outbox_.empty()) return nullptr;
  std::shared_ptr<const std::string> text = std::move(outbox_.front());
  outbox_.pop_front();
  in_flight_ = true;
  return text;
}

asio::awaitable<void> WebSocketSession::write_loop() {
  bool closing = false;
  while (true) {
    auto text = next_outgoing(closing);
    if (text) {
      ws_.text(true);
      watchdog_.arm(limits_.write_timeout);
      auto [wec, n] = co_await ws_.async_write(asio::buffer(*text), kAsTuple);
      watchdog_.disarm();
      {
        std::lock_guard lock(mutex_);
        in_flight_ = false;
      }
      room_.try_send(error_code{});
      if (wec) break;
      continue;
    }
    if (closing || !ws_.is_open()) break;
    auto [ec] = co_await doorbell_.async_receive(kAsTuple);
    if (ec) break;  // the connection is over
  }
  if (closing && ws_.is_open()) {
    const websocket::close_reason reason(static_cast<websocket::close_code>(close_code_.load()));
    if (evicting_) watchdog_.arm(kEvictGrace);
    auto [ec] = co_await ws_.async_close(reason, kAsTuple);
    if (ec) abort();
  } else if (ws_.is_open()) {
    abort();
  }
  finish();
}

void WebSocketSession::finish() {
  if (evicting_) {
    evicting_ = false;
    g_graceful_evictions.fetch_sub(1);
  }
  open_ = false;
  inbox_.close();
  doorbell_.close();
  room_.close();
  if (!over_) {
    over_ = true;
    handler_cancel_.emit(asio::cancellation_type::terminal);
  }
}

asio::awaitable<std::optional<WebSocketMessage>> WebSocketSession::receive() {
  auto [ec, message] = co_await inbox_.async_receive(kAsTuple);
  if (ec) co_return std::nullopt;
  co_return std::move(message);
}

bool WebSocketSession::send_text(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (closing_ || !open_ || outbox_.size() >= kWebSocketSendQueue) return false;
    outbox_.push_back(std::make_shared<const std::string>(std::move(text)));
  }
  doorbell_.try_send(error_code{});
  return true;
}

asio::awaitable<bool> WebSocketSession::send_text_paced(std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  co_return co_await send_shared_paced(std::move(shared));
}

asio::awaitable<bool> WebSocketSession::send_shared_paced(std::shared_ptr<const std::string> text) {
  while (true) {
    bool queued = false;
    {
      std::lock_guard lock(mutex_);
      if (closing_ || !open_) co_return false;
      if (outbox_.size() + (in_flight_ ? 1 : 0) < kPacedAhead) {
        outbox_.push_back(std::move(text));
        queued = true;
      }
    }
    if (queued) {
      doorbell_.try_send(error_code{});
      co_return true;
    }
    auto [ec] = co_await room_.async_receive(kAsTuple);
    if (ec) co_return false;
  }
}

void WebSocketSession::close_with(websocket::close_code code) {
  int expected = static_cast<int>(websocket::close_code::normal);
  close_code_.compare_exchange_strong(expected, static_cast<int>(code));
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  open_ = false;
  doorbell_.try_send(error_code{});
}

void WebSocketSession::close() { close_with(websocket::close_code::normal); }

void WebSocketSession::stop_going_away() { close_with(websocket::close_code::going_away); }

void WebSocketSession::evict() {
  {
    std::lock_guard lock(mutex_);
    outbox_.clear();
  }
  // Clients that never answer the close would keep their descriptors for
  // the grace each: past a few at once the socket is dropped at once.
  if (g_graceful_evictions.fetch_add(1) >= kMaxGracefulEvictions) {
    g_graceful_evictions.fetch_sub(1);
    abort();
    return;
  }
  evicting_ = true;
  // A write in flight and the closing handshake together get this long;
  // then the socket is dropped (see write_loop()).
  watchdog_.arm(kEvictGrace);
  close_with(websocket::close_code::try_again_later);
}

void WebSocketSession::abort() {
  error_code ec;
  beast::get_lowest_layer(ws_).close(ec);
  finish();
}

}  // namespace vexa::server::net
