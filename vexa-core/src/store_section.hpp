#pragma once

#include <cassert>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"

// One store behind its own lock, one blocking job per call. The lock is held
// for every whole store call and never together with another lock of its
// owner. The calls run as one job each on the blocking pool, taking the
// lock inside the job, so they run one at a time and never on an I/O
// thread. (No strand is kept as a lane: the owner can outlive the pool at
// shutdown, and a strand must not.) Thread-safe.
namespace vexa::core {

template <typename Store>
class StoreSection {
 public:
  // `store` may be none: the calls then fail with `missing` (their fn must
  // return a core::Result). `pool`: where the calls run; a handle without a
  // pool runs them on the calling thread (tests).
  StoreSection(std::unique_ptr<Store> store, BlockingPool pool, std::string missing = {})
      : pool_(std::move(pool)), has_store_(store != nullptr), missing_(std::move(missing)), store_(std::move(store)) {}

  // Whether a store is held; constant after construction.
  bool has_store() const { return has_store_; }

  // Runs fn(store) with the lock held, on the pool; fn's result.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&, Store&>> run(F fn) {
    auto locked = [this, &fn]() { return locked_call(fn); };
    co_return co_await pool_.run(locked);
  }

  // Runs fn(store) with the lock held on the calling thread, for brief
  // reads that stay in memory; the section must hold a store.
  template <typename F>
  std::invoke_result_t<F&, const Store&> read(F fn) const {
    std::lock_guard lock(mutex_);
    assert(store_ && "read() is for sections that always hold a store");
    return fn(std::as_const(*store_));
  }

  // Runs fn(store) with the lock held on the calling thread, which must be
  // one that may block (a job of the blocking pool, start-up); fn's result.
  template <typename F>
  std::invoke_result_t<F&, Store&> call(F fn) {
    return locked_call(fn);
  }

 private:
  template <typename F>
  std::invoke_result_t<F&, Store&> locked_call(F& fn) {
    using R = std::invoke_result_t<F&, Store&>;
    std::lock_guard lock(mutex_);
    if constexpr (requires { R(fail(Error())); }) {
      if (!store_) return fail(Error(missing_, ErrorKind::kInternal));
    } else {
      assert(store_ && "a section whose calls give no Result always holds a store");
    }
    return fn(*store_);
  }

  // constant after construction
  const BlockingPool pool_;
  const bool has_store_;
  const std::string missing_;

  mutable std::mutex mutex_;
  std::unique_ptr<Store> store_;  // guarded by mutex_
};

}  // namespace vexa::core
