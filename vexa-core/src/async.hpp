#pragma once

// The coroutine type of every library's asynchronous interfaces. This is the
// one Asio header that public headers may include; the rest of Asio stays in
// sources, and Beast and sockets stay in the server's network files.
//
// g++ 12 destroys some temporaries twice when the full-expression that
// creates them also holds a co_await (a double free under ASan, at every
// optimisation level; vexa-core/tests/async_test.cpp shows the cases). The
// temporaries are of two kinds:
//   - an aggregate initialised in place whose destructor does something: a
//     struct without constructors written `S{...}` or as a braced or
//     designated list, std::array, and a lambda that captures a string, a
//     shared_ptr or any such value by copy (also when it is converted to
//     std::function on the way);
//   - the class-typed result of a conditional operator (`c ? f() : g()`,
//     `c ? std::string(a) : b_str`), even around awaitables themselves.
// Name such a value in a statement of its own, then pass it with std::move.
// (A std::initializer_list with elements there does not even compile: "array
// used as initializer".)
// What stays safe: temporaries made by a constructor or returned by a call
// (`Request::make(...)`, `std::string(...)`, `T{1}` when T has a
// constructor), lambdas that capture only by reference, co_await in an
// if/while/switch condition. scripts/check-coroutines finds the two kinds in
// the sources, and coroutine declarations that borrow strings (it runs with
// the tests).
//
// Coroutine interfaces take strings by value (std::string), never a
// std::string_view or a reference: the frame may outlive the caller's
// temporary, for example when the awaitable is stored and awaited later.
#include <boost/asio/awaitable.hpp>

// At the level of `vexa` so that every library's namespace sees it.
namespace vexa {

namespace asio = boost::asio;

}  // namespace vexa
