#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"

namespace vexa::core {

// The threads of the outward lane (AsyncRuntime::outward()).
inline constexpr unsigned kOutwardThreads = 8;
// The threads of the chat lane (AsyncRuntime::chat()).
inline constexpr unsigned kChatThreads = 8;

// When a runtime adds the further threads of its pools (the blocking pool
// beyond the few a start-up's jobs need side by side, the outward and chat
// lanes beyond two each): at once, or held back until grow() is called (a
// server, once it answers requests).
enum class PoolGrowth { kAtOnce, kWhenAsked };

// The multi-threaded asynchronous runtime of one server run: an I/O context
// served by a set of threads, plus the blocking pool. Construction starts the
// threads (std::system_error when the system refuses them); destruction stops
// every task still running, waits for blocking work in progress, and then
// destroys what the stopped tasks still hold. Objects made with executor()
// (sockets, timers, locks) must be destroyed before the runtime.
class AsyncRuntime {
 public:
  // 0 picks the defaults: one I/O thread per hardware thread, at most 4;
  // blocking threads twice the hardware threads, at least 16.
  explicit AsyncRuntime(unsigned io_threads = 0, unsigned blocking_threads = 0,
                        PoolGrowth growth = PoolGrowth::kAtOnce);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Lets a runtime made with PoolGrowth::kWhenAsked add its pools' further
  // threads (from a thread of its own); later calls, and calls on any other
  // runtime, change nothing.
  void grow();

  asio::any_io_executor executor() const;
  BlockingPool blocking() const;
  // The lane for calls that wait long on another machine (model exchanges):
  // a pool of its own with kOutwardThreads threads, so that slow peers never
  // hold the threads the collection loop, the stores and the handlers run on.
  BlockingPool outward() const;
  // The lane of the agent's chat turns, whose model streams may each hold a
  // thread for minutes: a pool of its own with kChatThreads threads, so that
  // running turns never take the outward lane from pushes, update checks,
  // plug-in downloads and model probes.
  BlockingPool chat() const;

  // Runs `task` on the runtime and blocks the calling thread until it ends;
  // returns its result or rethrows its exception. Must not be called from a
  // thread of the runtime.
  template <typename T>
  T block_on(asio::awaitable<T> task) {
    std::optional<T> out;
    block_on_void(store(std::move(task), out));
    return std::move(*out);
  }
  void block_on(asio::awaitable<void> task) { block_on_void(std::move(task)); }

 private:
  template <typename T>
  static asio::awaitable<void> store(asio::awaitable<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
  }
  void block_on_void(asio::awaitable<void> task);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexa::core
