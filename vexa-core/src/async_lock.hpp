#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "vexa-core/src/async.hpp"

namespace vexa::core {

// A counting semaphore for coroutines: acquire() suspends without blocking a
// thread and waiters are admitted first come, first served. Thread-safe;
// copies share one semaphore.
class AsyncSemaphore {
 public:
  struct Impl;

  // Holds one permit until destroyed or released.
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    void release();
    explicit operator bool() const { return impl_ != nullptr; }

   private:
    std::shared_ptr<Impl> impl_;
  };

  // `executor` runs the wake-ups of waiters; it must outlive every waiter.
  AsyncSemaphore(asio::any_io_executor executor, std::size_t permits);

  // Waits for a permit. Cancelling the waiting coroutine (or destroying it at
  // shutdown) withdraws it from the queue.
  asio::awaitable<Permit> acquire();
  // A permit when one is free now.
  std::optional<Permit> try_acquire();

 private:
  std::shared_ptr<Impl> impl_;
};

// A mutex without data for coroutines, fair (FIFO). The guard may be held
// across suspension points; that is what it is for.
class AsyncMutex {
 public:
  using Guard = AsyncSemaphore::Permit;
  explicit AsyncMutex(asio::any_io_executor executor) : sem_(std::move(executor), 1) {}
  asio::awaitable<Guard> lock() { return sem_.acquire(); }
  std::optional<Guard> try_lock() { return sem_.try_acquire(); }

 private:
  AsyncSemaphore sem_;
};

}  // namespace vexa::core
