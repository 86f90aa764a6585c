#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "vexa-agent/src/run_registry.hpp"
#include "vexa-agent/src/session_store.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/store_section.hpp"

namespace vexa::agent {

// How many chat turns run at once at most: one per thread of the chat lane
// (core::AsyncRuntime::chat()), so that every running turn streams its model
// answer on a thread of its own and a further turn never waits behind them.
inline constexpr std::size_t kMaxRunningTurns = core::kChatThreads;

// The agent chat's shared parts, one per server, kept in the application
// state: the session store and the run registry. Thread-safe.
class AgentService {
 public:
  // `pool`: where the store's calls run; a handle without a pool runs them
  // on the calling thread (tests).
  AgentService(std::unique_ptr<store::SessionStore> sessions, core::BlockingPool pool)
      : sessions_(std::make_shared<core::StoreSection<store::SessionStore>>(std::move(sessions), std::move(pool))),
        runs_(std::make_shared<harness::SessionRunRegistry>()) {}

  // Runs fn(store) as one job on the blocking pool behind the store's lock
  // (core::StoreSection), never on an I/O thread. fn's result.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&, store::SessionStore&>> sessions(F fn) const {
    co_return co_await sessions_->run(fn);
  }

  harness::SessionRunRegistry& runs() const { return *runs_; }

  // A chat answer on its way to a reader: held from the chat request until
  // the answer's stream has ended, so that a shutdown can wait until the
  // stopped turns' last events are written. Any thread.
  std::shared_ptr<const void> hold_delivery() const;
  std::size_t open_deliveries() const { return deliveries_->load(std::memory_order_acquire); }

  // A place for one more running turn, held by the turn until it ends; none
  // while kMaxRunningTurns turns hold one. Any thread.
  std::shared_ptr<const void> take_turn_place() const;

 private:
  // constant after construction
  std::shared_ptr<core::StoreSection<store::SessionStore>> sessions_;
  std::shared_ptr<harness::SessionRunRegistry> runs_;
  std::shared_ptr<std::atomic<std::size_t>> deliveries_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<std::size_t>> turns_ = std::make_shared<std::atomic<std::size_t>>(0);
};

namespace detail {

// Counts one holder of `count` down again when it goes; the caller counted
// it up.
inline std::shared_ptr<const void> counted_hold(std::shared_ptr<std::atomic<std::size_t>> count) {
  struct Hold {
    explicit Hold(std::shared_ptr<std::atomic<std::size_t>> c) : count(std::move(c)) {}
    ~Hold() { count->fetch_sub(1); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    std::shared_ptr<std::atomic<std::size_t>> count;
  };
  return std::make_shared<const Hold>(std::move(count));
}

}  // namespace detail

inline std::shared_ptr<const void> AgentService::take_turn_place() const {
  std::size_t now = turns_->load();
  do {
    if (now >= kMaxRunningTurns) return nullptr;
  } while (!turns_->compare_exchange_weak(now, now + 1));
  return detail::counted_hold(turns_);
}

inline std::shared_ptr<const void> AgentService::hold_delivery() const {
  deliveries_->fetch_add(1);
  return detail::counted_hold(deliveries_);
}

}  // namespace vexa::agent
