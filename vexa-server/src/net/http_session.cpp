#include "vexa-server/src/net/http_session.hpp"

#include <limits>
#include <tuple>
#include <vector>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/net/event_stream_session.hpp"
#include "vexa-server/src/net/websocket_session.hpp"

namespace vexa::server {

namespace {

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;

std::optional<SocketAddr> remote_of(const tcp::socket& socket) {
  error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  if (ec) return std::nullopt;
  const auto addr = ep.address();
  // The text form of an IPv6 address carries its zone; the peer address does not.
  if (addr.is_v6()) return SocketAddr{asio::ip::address_v6(addr.to_v6().to_bytes()).to_string(), ep.port(), true};
  return SocketAddr{addr.to_string(), ep.port(), false};
}

Request to_request(const http::request<http::empty_body>& msg) {
  Request req = Request::make(std::string(msg.method_string()), std::string(msg.target()));
  for (const auto& field : msg) req.headers.add(std::string(field.name_string()), std::string(field.value()));
  return req;
}

bool expects_continue(const http::request<http::empty_body>& msg) {
  const auto it = msg.find(http::field::expect);
  return it != msg.end() && core::iequals_ascii(it->value(), "100-continue");
}

bool is_parse_error(const error_code& ec) { return ec.category() == http::make_error_code(http::error::bad_target).category(); }

}  // namespace

HttpSession::HttpSession(tcp::socket socket, std::shared_ptr<const Router> router, std::shared_ptr<ConnectionSet> connections)
    : executor_(socket.get_executor()),
      router_(std::move(router)),
      connections_(std::move(connections)),
      remote_(remote_of(socket)),
      stream_(std::move(socket)) {}

asio::awaitable<void> HttpSession::run() {
  auto self = shared_from_this();
  const auto id = connections_->add([weak = std::weak_ptr<HttpSession>(self)](StopMode mode) {
    if (auto session = weak.lock()) session->stop(mode);
  });
  try {
    co_await serve();
  } catch (const std::exception& e) {
    core::log::error("orvanta::http", "连接处理出错：{}", e.what());
  }
  close_socket();
  connections_->remove(id);
}

void HttpSession::stop(StopMode mode) {
  asio::post(executor_, [self = shared_from_this(), mode] { self->on_stop(mode); });
}

void HttpSession::on_stop(StopMode mode) {
  stop_requested_ = true;
  if (mode == StopMode::kForce) {
    close_socket();
    return;
  }
  switch (state_) {
    case State::kIdle:
      close_socket();
      break;
    case State::kBusy:
      break;  // the answer goes out with "connection: close"
    case State::kStreaming:
      if (websocket_) {
        websocket_->stop_going_away();
      } else {
        stream_.cancel();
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
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.socket().close(ec);
}

asio::awaitable<void> HttpSession::serve() {
  while (!stop_requested_) {
    state_ = State::kIdle;
    http::request_parser<http::empty_body> head;
    head.header_limit(kHeaderLimit);
    // The route's limit applies once the head says which route this is.
    head.body_limit(std::numeric_limits<std::uint64_t>::max());
    auto [ec, n] = co_await http::async_read_header(stream_, buffer_, head, kAsTuple);
    if (ec) {
      if (ec == http::error::header_limit) {
        co_await write_refusal(http::status::request_header_fields_too_large, "Request Header Fields Too Large");
      } else if (is_parse_error(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await write_refusal(http::status::bad_request, "Bad Request");
      }
      co_return;
    }
    state_ = State::kBusy;
    const bool keep = co_await serve_request(head);
    if (!keep) co_return;
  }
}

asio::awaitable<bool> HttpSession::serve_request(http::request_parser<http::empty_body>& head) {
  Request req = to_request(head.get());
  req.remote = remote_;
  const unsigned version = head.get().version();
  const bool head_only = head.get().method() == http::verb::head;
  const bool continue_expected = expects_continue(head.get());
  bool keep_alive = head.get().keep_alive();
  const std::uint64_t limit = router_->body_limit(req.method, req.path);

  http::request_parser<http::string_body> parser(std::move(head));
  parser.body_limit(limit);
  bool body_left = false;
  if (!parser.is_done()) {
    const auto length = parser.content_length();
    if (length && *length > limit) {
      req.body_status = BodyStatus::kTooLarge;
      body_left = true;
    } else {
      if (continue_expected) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        auto [ec, n] = co_await http::async_write(stream_, go_on, kAsTuple);
        if (ec) co_return false;
      }
      auto [ec, n] = co_await http::async_read(stream_, buffer_, parser, kAsTuple);
      if (ec == http::error::body_limit) {
        req.body_status = BodyStatus::kTooLarge;
        body_left = true;
      } else if (ec && is_parse_error(ec) && ec != http::error::partial_message) {
        req.body_status = BodyStatus::kUnreadable;
        req.body_error = ec.message();
        body_left = true;
      } else if (ec) {
        co_return false;  // the connection broke: nobody to answer
      } else {
        req.body = std::move(parser.get().body());
      }
    }
  }
  if (body_left) keep_alive = false;

  Response res;
  try {
    res = co_await router_->handle(std::move(req));
  } catch (const std::exception& e) {
    core::log::error("orvanta::http", "请求处理出错：{}", e.what());
    res = Response::json_text(500, R"({"error":"服务器内部错误"})");
  }

  if (res.on_websocket) {
    if (!body_left && websocket::is_upgrade(parser.get())) {
      co_await serve_websocket(parser, res);
      co_return false;
    }
    res = Response::text(400, "需要 WebSocket 升级请求");
  }
  if (res.on_event_stream && !head_only) {
    state_ = State::kStreaming;
    if (!stop_requested_) co_await serve_event_stream(stream_, version, std::move(res), stop_requested_);
    co_return false;
  }
  const bool kept = co_await write_response(std::move(res), version, head_only, keep_alive && !stop_requested_);
  if (body_left) {
    co_await lingering_close();
    co_return false;
  }
  co_return kept;
}

asio::awaitable<void> HttpSession::serve_websocket(http::request_parser<http::string_body>& parser, Response& res) {
  state_ = State::kStreaming;
  websocket_ = std::make_shared<WebSocketSession>(std::move(stream_));
  auto req = parser.release();  // named: see async.hpp
  const bool accepted = co_await websocket_->accept(std::move(req), res.headers);
  if (!accepted) co_return;
  if (stop_requested_) websocket_->stop_going_away();
  co_await websocket_->run(std::move(res.on_websocket));
}

asio::awaitable<bool> HttpSession::write_response(Response res, unsigned version, bool head_only, bool keep_alive) {
  http::response<http::string_body> out{static_cast<http::status>(res.status), version};
  for (auto& [name, value] : res.headers) out.insert(name, value);
  out.body() = std::move(res.body);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  error_code ec;
  if (head_only) {
    http::response_serializer<http::string_body> serializer(out);
    std::tie(ec, std::ignore) = co_await http::async_write_header(stream_, serializer, kAsTuple);
  } else {
    std::tie(ec, std::ignore) = co_await http::async_write(stream_, out, kAsTuple);
  }
  co_return !ec && keep_alive;
}

asio::awaitable<void> HttpSession::write_refusal(http::status status, std::string_view text) {
  Response res = Response::text(static_cast<int>(status), std::string(text));
  co_await write_response(std::move(res), 11, false, false);
}

asio::awaitable<void> HttpSession::lingering_close() {
  error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(kLingerTime);
  std::vector<char> scratch(16 * 1024);
  std::size_t total = 0;
  while (total < kLingerBytes && !stop_requested_) {
    auto [rec, n] = co_await stream_.async_read_some(asio::buffer(scratch), kAsTuple);
    if (rec) break;
    total += n;
  }
  stream_.expires_never();
}

}  // namespace vexa::server
