#pragma once

#include <chrono>
#include <tuple>

#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/watchdog.hpp"

namespace vexa::server {

// Network sources only. Writes what `serializer` holds (only the head when
// `head_only`), piece by piece with `limit` as the deadline of each piece: a
// slow reader may take long, a reader that takes nothing is cut off.
template <typename Body, typename Fields>
asio::awaitable<error_code> write_serialized(Socket& socket, Watchdog& watchdog, std::chrono::milliseconds limit,
                                             http::response_serializer<Body, Fields>& serializer, bool head_only) {
  if (head_only) serializer.split(true);
  error_code ec;
  while (!ec && !(head_only ? serializer.is_header_done() : serializer.is_done())) {
    watchdog.arm(limit);
    std::tie(ec, std::ignore) = co_await http::async_write_some(socket, serializer, kAsTuple);
  }
  watchdog.disarm();
  co_return ec;
}

}  // namespace vexa::server
