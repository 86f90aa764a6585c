#pragma once

#include <chrono>
#include <cstddef>

#include <boost/asio/compose.hpp>

#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/watchdog.hpp"

namespace vexa::server::net {

namespace detail {

template <typename Body, typename Fields>
struct WriteSerializedOp {
  Socket& socket;
  Watchdog& watchdog;
  std::chrono::milliseconds limit;
  http::response_serializer<Body, Fields>& serializer;
  bool head_only;
  bool started = false;

  bool done() const { return head_only ? serializer.is_header_done() : serializer.is_done(); }

  // The serializer is not done when the operation starts, so the first step
  // starts a write and the operation never completes inside its initiation.
  template <typename Self>
  void operator()(Self& self, error_code ec = {}, std::size_t = 0) {
    if (!started) {
      started = true;
      if (head_only) serializer.split(true);
    } else if (ec || done()) {
      watchdog.disarm();
      self.complete(ec);
      return;
    }
    watchdog.arm(limit);
    http::async_write_some(socket, serializer, std::move(self));
  }
};

}  // namespace detail

// Network sources only. Writes what the socket takes at once of what
// `serializer` holds (only the head when `head_only`), without waiting: the
// socket is in non-blocking mode, so a full send buffer ends the attempt,
// and so does having written `at_most` bytes, so that one large answer does
// not keep the thread from the other connections. True when nothing is left
// to write or the write failed (`ec`); false when the rest must wait
// (async_write_serialized). Most answers fit the send buffer and then cost
// no asynchronous operation at all.
template <typename Body, typename Fields>
bool write_serialized_now(Socket& socket, http::response_serializer<Body, Fields>& serializer, bool head_only,
                          error_code& ec, std::size_t at_most = static_cast<std::size_t>(-1)) {
  if (head_only) serializer.split(true);
  std::size_t written = 0;
  while (!(head_only ? serializer.is_header_done() : serializer.is_done())) {
    if (written >= at_most) return false;
    written += http::write_some(socket, serializer, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec = {};
      return false;
    }
    if (ec) return true;
  }
  return true;
}

// Network sources only. Writes what `serializer` holds (only the head when
// `head_only`), piece by piece with `limit` as the deadline of each piece: a
// slow reader may take long, a reader that takes nothing is cut off (the
// watchdog's expiry cancels the socket). Completes with the write's error.
// The serializer must have something left to write and outlive the
// operation. An asynchronous operation rather than a coroutine, so that an
// answer costs no coroutine frame of its own.
template <typename Body, typename Fields, typename Token>
auto async_write_serialized(Socket& socket, Watchdog& watchdog, std::chrono::milliseconds limit,
                            http::response_serializer<Body, Fields>& serializer, bool head_only, Token&& token) {
  return asio::async_compose<Token, void(error_code)>(
      detail::WriteSerializedOp<Body, Fields>{socket, watchdog, limit, serializer, head_only, false}, token, socket);
}

}  // namespace vexa::server::net
