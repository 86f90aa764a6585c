#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/request_readers.hpp"

// Small route handlers shared by the HTTP server and session tests.
namespace vexa::server::testing {

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

inline asio::awaitable<net::Response> hello(net::Request) { co_return net::Response::text(200, "hello"); }

// Answers with the size of the request body, or the reader's error.
inline asio::awaitable<net::Response> body_size(net::Request req) {
  auto body = net::read_body(req);
  if (!body) co_return std::move(body.error());
  co_return net::Response::text(200, std::to_string(body->size()));
}

}  // namespace vexa::server::testing
