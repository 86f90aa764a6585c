#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "vexa-core/src/async.hpp"

namespace vexa::server::net {

// What ends a server run: an operation that completes once, when the server
// is to stop (Ctrl-C or SIGTERM in the console, the service stop request,
// a test's trigger).
using ShutdownSignal = std::function<asio::awaitable<void>()>;

// The console's shutdown signal. The SIGINT and SIGTERM handlers are
// installed by this call, so a signal that arrives while the server is still
// starting is kept and ends the run as soon as it is awaited. The signal
// completes on the first of them (at once when the handlers cannot be
// installed), then logs "收到退出信号，正在停止" (target orvanta). The returned
// function must not outlive the runtime of `executor`.
ShutdownSignal shutdown_signal(asio::any_io_executor executor);

// A shutdown signal fired by hand. fire() is thread-safe and may come before
// or after the signal is awaited; the signal may be awaited in any runtime.
class ShutdownTrigger {
 public:
  ShutdownTrigger();
  void fire();
  ShutdownSignal signal() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// How a connection is asked to stop.
enum class StopMode {
  kGraceful,  // finish the request in progress, close idle and streaming connections
  kForce,     // close the socket now
};

// The open connections of one listener, for the graceful stop. Thread-safe.
// Each connection registers a stopper that may be called from any thread.
class ConnectionSet {
 public:
  using Stopper = std::function<void(StopMode)>;

  // Registers a connection; when a stop has begun, calls `stop` at once.
  std::uint64_t add(Stopper stop);
  void remove(std::uint64_t id);
  // Calls every stopper outside the lock; a graceful stop also applies to
  // connections added later.
  void stop_all(StopMode mode);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Stopper> connections_;  // guarded by mutex_
  std::uint64_t next_id_ = 1;                               // guarded by mutex_
  bool stopping_ = false;                                   // guarded by mutex_
};

// Waits until `connections` is empty or `limit` has passed; true when empty.
asio::awaitable<bool> wait_until_empty(const ConnectionSet& connections, std::chrono::milliseconds limit);

}  // namespace vexa::server::net
