#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"

namespace vexa::server::push {

// `fn` on the blocking pool; a throw becomes an error (kInternal) with its
// text, for the callers that answer a crashed task with a message of their
// own.
template <typename F>
asio::awaitable<core::Result<std::invoke_result_t<F&>>> run_guarded(const core::BlockingPool& pool, F fn) {
  try {
    co_return co_await pool.run(std::move(fn));
  } catch (const std::exception& e) {
    co_return core::fail(std::string(e.what()), core::ErrorKind::kInternal);
  }
}

}  // namespace vexa::server::push
