#include "vexa-server/src/net/piece_answer.hpp"

#include <string>
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>

#include "vexa-core/src/log.hpp"
#include "vexa-server/src/net/http_write.hpp"

namespace vexa::server::net {

namespace {

asio::awaitable<error_code> write_bytes(Socket& socket, Watchdog& watchdog, std::chrono::milliseconds limit,
                                        std::string_view rest) {
  error_code ec;
  while (!rest.empty() && !ec) {
    watchdog.arm(limit);
    std::size_t n = 0;
    std::tie(ec, n) = co_await socket.async_write_some(asio::buffer(rest.data(), rest.size()), kAsTuple);
    watchdog.disarm();
    rest.remove_prefix(n);
  }
  co_return ec;
}

asio::awaitable<bool> write_head(Socket& socket, Watchdog& watchdog, std::chrono::milliseconds limit,
                                 const Response& res, unsigned version, bool keep_alive, ArenaAllocator alloc) {
  http::response<http::empty_body, ArenaFields> message(std::piecewise_construct, std::make_tuple(),
                                                        std::make_tuple(alloc));
  message.result(static_cast<http::status>(res.status));
  message.version(version);
  // A handler that names content-length among its headers fixes where it
  // goes; its value is always the announced length.
  bool length_placed = false;
  for (const auto& [name, value] : res.headers) {
    if (beast::iequals(name, "content-length")) {
      if (!length_placed) message.insert(http::field::content_length, std::to_string(res.piece_length));
      length_placed = true;
      continue;
    }
    message.insert(name, value);
  }
  message.keep_alive(keep_alive);
  if (!length_placed) message.content_length(res.piece_length);
  http::response_serializer<http::empty_body, ArenaFields> serializer(message);
  error_code ec;
  if (!write_serialized_now(socket, serializer, true, ec)) {
    std::tie(ec) = co_await async_write_serialized(socket, watchdog, limit, serializer, true, kAsTuple);
  }
  co_return !ec;
}

// True when every announced byte went out.
asio::awaitable<bool> write_pieces(Socket& socket, Watchdog& watchdog, std::chrono::milliseconds limit,
                                   PieceSource& source, std::uint64_t length) {
  std::uint64_t left = length;
  while (left > 0) {
    auto piece = co_await source.next();
    if (!piece) {
      core::log::warn("orvanta::http", "分段应答中断：{}", piece.error().full());
      co_return false;
    }
    if (piece->empty() || piece->size() > left) {
      core::log::warn("orvanta::http", "分段应答的长度与声明的不符");
      co_return false;
    }
    if (co_await write_bytes(socket, watchdog, limit, *piece)) co_return false;
    left -= piece->size();
  }
  co_return true;
}

}  // namespace

asio::awaitable<bool> write_piece_answer(Socket& socket, Watchdog& watchdog, std::chrono::milliseconds write_timeout,
                                         Response& res, unsigned version, bool keep_alive, bool head_only,
                                         ArenaAllocator alloc) {
  auto source = std::move(res.pieces);
  bool usable = false;
  bool whole = false;
  try {
    usable = co_await write_head(socket, watchdog, write_timeout, res, version, keep_alive, alloc);
    if (usable && !head_only) {
      whole = co_await write_pieces(socket, watchdog, write_timeout, *source, res.piece_length);
      usable = whole;
    }
  } catch (const std::exception& e) {
    core::log::error("orvanta::http", "分段应答出错：{}", e.what());
    usable = false;
    whole = false;
  }
  co_await source->finish(whole);
  co_return usable;
}

}  // namespace vexa::server::net
