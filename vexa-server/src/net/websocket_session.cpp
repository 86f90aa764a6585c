#include "vexa-server/src/net/websocket_session.hpp"

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::server {

using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kInboxDepth = 16;

}  // namespace

Response upgrade_websocket(const Request& req, WebSocketHandler handler) {
  const auto connection = req.headers.get("connection");
  const bool upgrade_token = connection && core::ascii_lower(*connection).find("upgrade") != std::string::npos;
  if (req.method != "GET" || !req.is_websocket_upgrade() || !upgrade_token || !req.headers.contains("sec-websocket-key")) {
    return Response::text(400, "需要 WebSocket 升级请求");
  }
  Response res = Response::empty(101);
  res.on_websocket = std::move(handler);
  return res;
}

WebSocketSession::WebSocketSession(beast::tcp_stream stream)
    : ws_(std::move(stream)),
      outbox_(ws_.get_executor(), kWebSocketSendQueue),
      inbox_(ws_.get_executor(), kInboxDepth),
      ended_(ws_.get_executor()) {}

asio::awaitable<bool> WebSocketSession::accept(http::request<http::string_body> req, const Headers& headers) {
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.set_option(websocket::stream_base::decorator([headers](websocket::response_type& res) {
    for (const auto& [name, value] : headers) res.insert(name, value);
  }));
  auto [ec] = co_await ws_.async_accept(req, kAsTuple);
  if (ec) open_ = false;
  co_return !ec;
}

asio::awaitable<void> WebSocketSession::run(WebSocketHandler handler) {
  auto self = shared_from_this();
  auto handler_done = handler_part(std::move(handler));
  auto reader = read_loop();
  auto writer = write_loop();
  auto io_done = std::move(reader) && std::move(writer);
  co_await (std::move(handler_done) && std::move(io_done));
}

asio::awaitable<void> WebSocketSession::handler_part(WebSocketHandler handler) {
  auto self = shared_from_this();
  auto call = [](WebSocketHandler h, std::shared_ptr<WebSocketSession> s) -> asio::awaitable<void> {
    try {
      co_await h(s);
    } catch (const boost::system::system_error& e) {
      if (e.code() != asio::error::operation_aborted) core::log::warn("orvanta::http", "WebSocket 处理出错：{}", e.what());
    } catch (const std::exception& e) {
      core::log::error("orvanta::http", "WebSocket 处理出错：{}", e.what());
    }
  };
  auto connection_over = [](std::shared_ptr<WebSocketSession> s) -> asio::awaitable<void> {
    co_await s->ended_.async_receive(kAsTuple);
  };
  auto handler_done = call(std::move(handler), self);
  auto over = connection_over(self);
  co_await (std::move(handler_done) || std::move(over));
  close_with(static_cast<websocket::close_code>(close_code_.load()));
}

asio::awaitable<void> WebSocketSession::read_loop() {
  beast::flat_buffer buffer;
  while (true) {
    auto [ec, n] = co_await ws_.async_read(buffer, kAsTuple);
    if (ec) break;
    WebSocketMessage message{beast::buffers_to_string(buffer.data()), !ws_.got_text()};
    buffer.consume(buffer.size());
    auto [sec] = co_await inbox_.async_send(error_code{}, std::move(message), kAsTuple);
    if (sec) break;
  }
  finish();
}

asio::awaitable<void> WebSocketSession::write_loop() {
  while (true) {
    auto [ec, text] = co_await outbox_.async_receive(kAsTuple);
    if (ec) break;  // closed, and everything queued before has been taken
    if (!ws_.is_open()) continue;
    ws_.text(true);
    auto [wec, n] = co_await ws_.async_write(asio::buffer(text), kAsTuple);
    if (wec) abort();
  }
  if (ws_.is_open()) {
    const websocket::close_reason reason(static_cast<websocket::close_code>(close_code_.load()));
    auto [ec] = co_await ws_.async_close(reason, kAsTuple);
    if (ec) abort();
  }
  finish();
}

void WebSocketSession::finish() {
  open_ = false;
  inbox_.close();
  ended_.close();
  outbox_.close();
}

asio::awaitable<std::optional<WebSocketMessage>> WebSocketSession::receive() {
  auto [ec, message] = co_await inbox_.async_receive(kAsTuple);
  if (ec) co_return std::nullopt;
  co_return std::move(message);
}

bool WebSocketSession::send_text(std::string text) {
  if (!open_) return false;
  return outbox_.try_send(error_code{}, std::move(text));
}

void WebSocketSession::close_with(websocket::close_code code) {
  int expected = static_cast<int>(websocket::close_code::normal);
  close_code_.compare_exchange_strong(expected, static_cast<int>(code));
  open_ = false;
  outbox_.close();
}

void WebSocketSession::close() { close_with(websocket::close_code::normal); }

void WebSocketSession::stop_going_away() { close_with(websocket::close_code::going_away); }

void WebSocketSession::abort() {
  error_code ec;
  beast::get_lowest_layer(ws_).socket().close(ec);
  finish();
}

}  // namespace vexa::server
