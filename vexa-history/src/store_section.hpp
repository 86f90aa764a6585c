#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"

// One store of the runtime behind its own lock. The lock is held for every
// whole store call and never together with another lock of the runtime.
// The calls run as one job each on the blocking pool, taking the lock inside
// the job, so they run one at a time and never on an I/O thread. (No strand
// is kept as a lane: the runtime can outlive the pool at shutdown, and a
// strand must not.) Thread-safe.
namespace vexa::history {

template <typename Store>
class StoreSection {
 public:
  // `store` may be none: the calls then fail with `missing`. `pool`: where
  // the calls run; a handle without a pool runs them on the calling thread
  // (tests).
  StoreSection(std::unique_ptr<Store> store, core::BlockingPool pool, std::string missing)
      : pool_(std::move(pool)), has_store_(store != nullptr), missing_(std::move(missing)), store_(std::move(store)) {}

  // Whether a store is held; constant after construction.
  bool has_store() const { return has_store_; }

  // Runs fn(store) with the lock held, on the pool; fn's result. Without a
  // store, fn is not called and the result is the error (fn must return a
  // core::Result).
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&, Store&>> run(F fn) {
    auto locked = [this, &fn]() -> std::invoke_result_t<F&, Store&> {
      std::lock_guard lock(mutex_);
      if (!store_) return core::fail(core::Error(missing_));
      return fn(*store_);
    };
    co_return co_await pool_.run(locked);
  }

 private:
  // constant after construction
  const core::BlockingPool pool_;
  const bool has_store_;
  const std::string missing_;

  std::mutex mutex_;
  std::unique_ptr<Store> store_;  // guarded by mutex_
};

}  // namespace vexa::history
