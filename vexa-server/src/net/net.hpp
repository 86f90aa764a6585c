#pragma once

// Asio and Beast for the network sources of the server (listener, sessions,
// streams, shutdown). Public headers never include this file; it is also the
// precompiled header of those sources.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "vexa-core/src/async.hpp"

namespace vexa::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// The completion token of the network code: routine failures (peer gone,
// cancelled, closed) come back as values in a tuple instead of exceptions.
inline constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace vexa::server
