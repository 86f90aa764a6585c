#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "vexa-core/src/async.hpp"

namespace vexa::core {

// The handle of the thread pool for blocking work (file and database work,
// archives, outgoing HTTP calls): I/O threads never block; a coroutine hands
// such work here and resumes on its own executor when it is done. Copies
// share the pool, which belongs to the AsyncRuntime and outlives every task.
class BlockingPool {
 public:
  BlockingPool() = default;
  explicit BlockingPool(asio::any_io_executor pool_executor) : pool_(std::move(pool_executor)) {}

  // A serial lane on the same threads: the calls run through it run one at
  // a time, in the order they reach it, each still on a pool thread. A store
  // keeps one lane per database connection, so its calls never overlap and
  // never run on an I/O thread. Each call makes a new lane.
  BlockingPool serial() const;

  // True when the handle names a pool; false for a default-constructed
  // handle, which has no threads to run on: run() runs the job on the
  // calling thread, as a blocking job (tests that run no pool), and
  // serial() throws.
  explicit operator bool() const noexcept { return static_cast<bool>(pool_); }

  // Queues `fn` to run on a pool thread (on a lane: after every call that
  // reached the lane before it) and returns at once. An exception thrown by
  // `fn` is logged; nothing waits for it. Work still queued when the
  // runtime stops is dropped.
  void post(std::function<void()> fn) const;

  // Runs `fn` on a pool thread and returns its result; an exception thrown
  // by `fn` is rethrown in the caller. `fn` may refer to the caller's locals:
  // the caller stays suspended until it returns. Holds no lock of its own.
  // A lambda that captures a value by copy must be named before the
  // co_await (see async.hpp).
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&>> run(F fn) const {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      std::function<void()> job = [&fn] { fn(); };
      co_await run_erased(std::move(job));
    } else {
      std::optional<R> out;
      std::function<void()> job = [&] { out.emplace(fn()); };
      co_await run_erased(std::move(job));
      co_return std::move(*out);
    }
  }

 private:
  asio::awaitable<void> run_erased(std::function<void()> fn) const;

  asio::any_io_executor pool_;
};

}  // namespace vexa::core
