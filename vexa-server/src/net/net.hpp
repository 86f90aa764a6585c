#pragma once

// Asio and Beast for the network sources of the server (listener, sessions,
// streams, shutdown). Public headers never include this file; it is also the
// precompiled header of those sources.
#include <exception>
#include <memory_resource>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/channel.hpp"

namespace vexa::server::net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// The completion token of the network code: routine failures (peer gone,
// cancelled, closed) come back as values in a tuple instead of exceptions.
inline constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// The per-connection strand, over the concrete executor type of the I/O
// context: it fits the small-object buffer of `any_io_executor`, so copying
// it (every asynchronous operation does) never allocates.
using Strand = asio::strand<asio::io_context::executor_type>;
using Socket = asio::basic_stream_socket<tcp, Strand>;
using TcpStream = beast::basic_stream<tcp, Strand>;

// Header fields in an HTTP session's arena, which the session releases after
// each request: reading a head and writing an answer allocate no fields.
using ArenaAllocator = std::pmr::polymorphic_allocator<char>;
using ArenaFields = http::basic_fields<ArenaAllocator>;

}  // namespace vexa::server::net
