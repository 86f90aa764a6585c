#pragma once

// The coroutine type of every library's asynchronous interfaces. This is the
// one Asio header that public headers may include; the rest of Asio stays in
// sources, and Beast and sockets stay in the server's network files.
//
// GCC 12 miscompiles some temporaries that live across a co_await (double
// destruction, resuming a finished frame), at every optimisation level. In
// coroutines: never put a braced temporary (`T{...}`), a lambda that captures
// by value, or a call returning a class object as an argument inside a
// co_await expression, and never co_await inside an if/while condition.
// Name the value first, then `co_await f(std::move(named))`; store the result
// of the co_await in a variable before testing it.
#include <boost/asio/awaitable.hpp>

// At the level of `vexa` so that every library's namespace sees it.
namespace vexa {

namespace asio = boost::asio;

}  // namespace vexa
