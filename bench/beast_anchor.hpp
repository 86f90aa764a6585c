#pragma once

// The anchors the network benchmarks measure our server against: a
// loopback listener on an io_context of its own threads, and on it Beast's
// coroutine HTTP server example reduced to one fixed answer.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexa-server/src/net/net.hpp"

namespace vexa::bench {

// An acceptor on loopback port `port` (a free one when 0) and `threads` threads that run the
// io_context once start() is called (after the first work is queued, or
// they would find nothing to do and return). stop() ends them; the owner
// calls it before it drops anything the handlers still use.
class AnchorLoop {
 public:
  explicit AnchorLoop(unsigned threads, std::uint16_t port = 0)
      : threads_(threads),
        io_(static_cast<int>(threads)),
        acceptor_(io_, server::net::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {}
  ~AnchorLoop() { stop(); }
  AnchorLoop(const AnchorLoop&) = delete;
  AnchorLoop& operator=(const AnchorLoop&) = delete;

  void start() {
    for (unsigned i = 0; i < threads_; ++i) running_.emplace_back([this] { io_.run(); });
  }
  void stop() {
    io_.stop();
    for (auto& t : running_) t.join();
    running_.clear();
  }

  asio::io_context& io() { return io_; }
  server::net::tcp::acceptor& acceptor() { return acceptor_; }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  unsigned threads_;
  asio::io_context io_;
  server::net::tcp::acceptor acceptor_;
  std::vector<std::thread> running_;
};

// Whether the anchor re-arms a deadline before every read, as Beast's
// example does through `tcp_stream`, or reads from the bare socket: the
// first is the fair anchor of a server with per-read deadlines, the second
// the cheapest server Beast makes.
enum class AnchorDeadline { kPerRead, kNone };

// Beast's own limit of a request body, which the anchor keeps unless told.
inline constexpr std::uint64_t kBeastBodyLimit = 1024 * 1024;
inline constexpr std::size_t kLargeBodyPiece = 64 * 1024;

// Beast's coroutine server example reduced to one route: every request on a
// keep-alive connection, whatever its target, gets 200 with `body` as
// `content_type`, under the example's 30-second read deadline unless
// `deadline` is kNone; a request body may be `body_limit` bytes long. It
// listens on loopback port `port`, a free one when 0.
class BeastAnchor {
 public:
  BeastAnchor(std::string body, std::string content_type, unsigned threads,
              AnchorDeadline deadline = AnchorDeadline::kPerRead, std::uint64_t body_limit = kBeastBodyLimit,
              std::uint16_t port = 0)
      : body_(std::move(body)),
        content_type_(std::move(content_type)),
        deadline_(deadline),
        body_limit_(body_limit),
        loop_(threads, port) {
    asio::co_spawn(loop_.io(), accept(), asio::detached);
    loop_.start();
  }
  std::uint16_t port() const { return loop_.port(); }

 private:
  asio::awaitable<void> accept() {
    while (true) {
      auto [ec, socket] = co_await loop_.acceptor().async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      if (deadline_ == AnchorDeadline::kNone) {
        asio::co_spawn(loop_.io(), session(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(loop_.io(), session(server::net::beast::tcp_stream(std::move(socket))), asio::detached);
      }
    }
  }

  template <typename Stream>
  asio::awaitable<void> session(Stream stream) {
    server::net::beast::flat_buffer buffer;
    // Beast reads at most the buffer's free room (no less than 512 bytes) at
    // a time; a large body is read in pieces of the size Beast's own
    // examples read files with.
    if (body_limit_ > kBeastBodyLimit) buffer.reserve(kLargeBodyPiece);
    while (true) {
      if constexpr (std::is_same_v<Stream, server::net::beast::tcp_stream>)
        stream.expires_after(std::chrono::seconds(30));
      server::net::http::request_parser<server::net::http::string_body> parser;
      parser.body_limit(body_limit_);
      auto [ec, n] =
          co_await server::net::http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      const server::net::http::request<server::net::http::string_body> req = parser.release();
      server::net::http::response<server::net::http::string_body> res{server::net::http::status::ok, req.version()};
      res.insert("content-type", content_type_);
      res.body() = body_;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      auto [wec, m] = co_await server::net::http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      if (wec || !res.keep_alive()) break;
    }
    server::net::error_code ignored;
    if constexpr (std::is_same_v<Stream, server::net::beast::tcp_stream>) {
      stream.socket().shutdown(server::net::tcp::socket::shutdown_send, ignored);
    } else {
      stream.shutdown(server::net::tcp::socket::shutdown_send, ignored);
    }
  }

  const std::string body_;
  const std::string content_type_;
  const AnchorDeadline deadline_;
  const std::uint64_t body_limit_;
  AnchorLoop loop_;  // last: its threads end before the answer goes
};

}  // namespace vexa::bench
