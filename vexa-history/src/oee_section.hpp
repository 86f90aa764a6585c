#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-history/src/oee_store.hpp"

// The runtime's OEE statistics: the one OEE store of the server behind its
// own lock. The lock is held for every whole store call (the device-state
// tick, a report, the write-back at shutdown) and never together with
// another lock of the runtime. The calls run as one job each on the
// blocking pool, taking the lock inside the job, so they run one at a time
// and never on an I/O thread. Thread-safe.
namespace vexa::history {

class OeeSection {
 public:
  // `store` may be none (runtimes without OEE statistics): the calls then
  // fail with "OEE 库未打开". `pool`: where the calls run; a handle without
  // a pool runs them on the calling thread (tests).
  OeeSection(std::unique_ptr<OeeStore> store, core::BlockingPool pool)
      : pool_(std::move(pool)), has_store_(store != nullptr), store_(std::move(store)) {}

  // Whether a store is held; constant after construction.
  bool has_store() const { return has_store_; }

  // Runs fn(store) with the lock held, on the pool; fn's result. Without a
  // store, fn is not called and the result is the error (fn must return a
  // core::Result).
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&, OeeStore&>> run(F fn) {
    auto locked = [this, &fn]() -> std::invoke_result_t<F&, OeeStore&> {
      std::lock_guard lock(mutex_);
      if (!store_) return core::fail(core::Error("OEE 库未打开"));
      return fn(*store_);
    };
    if (!pool_) co_return locked();
    co_return co_await pool_.run(locked);
  }

 private:
  // constant after construction
  const core::BlockingPool pool_;
  const bool has_store_;

  std::mutex mutex_;
  std::unique_ptr<OeeStore> store_;  // guarded by mutex_
};

}  // namespace vexa::history
